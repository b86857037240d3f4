/*
 * Paints one photo, or a framed hint, over a plain ground. setImage() keeps the full photo and
 * drops the scaled copy, which the next paint makes again from photoRect() and the screen's pixel
 * ratio.
 */
#include "station/PhotoView.h"

#include <QPainter>
#include <QPainterPath>

PhotoView::PhotoView(QWidget *parent)
    : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent() has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
}

void PhotoView::setImage(const QImage &image)
{
    fPixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // paintEvent() compares sizes only; a new photo of the same size would otherwise show the old
    // one.
    fScaled = QPixmap();
    update();
}

void PhotoView::setGroundColor(const QColor &color)
{
    fGround = color;
    update();
}

QRect PhotoView::photoRect() const
{
    if (fPixmap.isNull())
        return {};
    const QSizeF logical = fPixmap.deviceIndependentSize();
    // A 4000 x 3000 photo in an 800 x 800 view gives 800 x 600, placed at (0, 100).
    const QSize fitted = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio).toSize();
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PhotoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), fGround);
    if (fPixmap.isNull()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        // The inset of 2 leaves room for the outer half of the 3 px pen.
        frame.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 28, 28);
        painter.setPen(QPen(QColor(0x3a, 0x40, 0x4a), 3, Qt::DashLine));
        painter.drawPath(frame);
        QFont font = painter.font();
        // In points, so the text keeps its size on a screen of any density.
        font.setPointSizeF(22.5);
        painter.setFont(font);
        painter.setPen(QColor(0x9c, 0xa3, 0xaf));
        painter.drawText(rect(), Qt::AlignCenter, tr("Your photo will appear here"));
        return;
    }
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(photoRect()), 18, 18);
    painter.setClipPath(rounded);
    const QRect target = photoRect();
    const QSize pixels = target.size() * devicePixelRatio();
    if (fScaled.size() != pixels) {
        // The target already has the photo's aspect. Keeping it again could round to another size,
        // and the check above would then rescale at each paint.
        fScaled = fPixmap.size() == pixels
                      ? fPixmap
                      : fPixmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        fScaled.setDevicePixelRatio(devicePixelRatio());
    }
    painter.drawPixmap(target.topLeft(), fScaled);
}
