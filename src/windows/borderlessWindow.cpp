#include "windows/borderlessWindow.h"

#include "folders/FolderSettings.h"

#include <QPalette>

borderlessWindow::borderlessWindow(QWidget *parent)
    : QWidget(parent)
{
    setUp({});
}

borderlessWindow::borderlessWindow(const QRect &contentRect, Qt::WindowFlags styleMask,
                                   QWidget *parent)
    : QWidget(parent)
{
    setUp(styleMask);
    setGeometry(contentRect);
}

void borderlessWindow::setUp(Qt::WindowFlags styleMask)
{
    setWindowFlags(styleMask | Qt::Window | Qt::FramelessWindowHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3));
    setPalette(pal);
    setAutoFillBackground(true);
    // Made at the status level and brought down at once: the normal level is the one in force.
    FolderChooser::setWindowLevel(this, FolderChooser::WindowLevel::Status);
    FolderChooser::setWindowLevel(this, FolderChooser::WindowLevel::Normal);
    setWindowOpacity(1.0);
    fCanDragWindow = false;
}
