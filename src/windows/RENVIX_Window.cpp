#include "windows/RENVIX_Window.h"

#include <QWindow>

RENVIX_Window::RENVIX_Window(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window)
{
    acceptFocus();
}

void RENVIX_Window::setVisible(bool visible)
{
    if (visible)
        acceptFocus();
    QWidget::setVisible(visible);
}

void RENVIX_Window::acceptFocus()
{
    Qt::WindowFlags flags = windowFlags();
    if (!flags.testFlag(Qt::WindowDoesNotAcceptFocus))
        return;
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, false);
    if (QWindow *handle = windowHandle()) {
        // In place: setWindowFlags() would hide a window that is on screen.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}
