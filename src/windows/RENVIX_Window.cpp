#include "windows/RENVIX_Window.h"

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
    // Called before the window is shown, while changing its flags cannot hide it.
    if (windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        setWindowFlags(windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
}
