#pragma once

#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

// A frameless top-level window on a dark grey background, at the normal window level, fully
// opaque, with the window manager's shadow.
class borderlessWindow : public QWidget
{
    Q_OBJECT

public:
    explicit borderlessWindow(QWidget *parent = nullptr);
    // The window with its client area at contentRect and styleMask as further window flags;
    // it is frameless whatever styleMask asks for.
    borderlessWindow(const QRect &contentRect, Qt::WindowFlags styleMask,
                     QWidget *parent = nullptr);

    QPointF fInitialLocation;
    bool fCanDragWindow = false;
    QString fBuffer;

private:
    void setUp(Qt::WindowFlags styleMask);
};
