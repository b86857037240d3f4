#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

// The photo on show: scaled to fit the view with its aspect kept, centred on a dark ground; a
// quiet hint while there is none.
class PhotoView : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoView(QWidget *parent = nullptr);

    // A null image empties the view.
    void setImage(const QImage &image);
    QPixmap pixmap() const { return fPixmap; }
    // Where the photo is painted, in the view's coordinates (empty without a photo).
    QRect photoRect() const;
    // The ground around the photo and under its rounded corners (the window's dark one unless
    // set): a view on a card takes the card's.
    void setGroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor fGround{0x15, 0x18, 0x1d};
    QPixmap fPixmap;
    // fPixmap at the size it is painted, made once per photo and view size so that a repaint
    // never resamples.
    QPixmap fScaled;
};
