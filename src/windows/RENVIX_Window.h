#pragma once

#include <QWidget>

// A top-level window that always takes keyboard focus when activated, frameless or not: it
// never carries Qt::WindowDoesNotAcceptFocus, whatever flags it is given before it is shown.
class RENVIX_Window : public QWidget
{
    Q_OBJECT

public:
    explicit RENVIX_Window(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    bool canBecomeKeyWindow() const { return true; }

    void setVisible(bool visible) override;

private:
    void acceptFocus();
};
