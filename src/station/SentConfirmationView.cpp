/*
 * Covers the station window with an opaque page holding a centred card: the guest's photo, a
 * heading, a lead line and the addresses. present() sets style and texts, then has place() work
 * out the geometry, which in turn calls fillAddresses() once the card's width is known. While the
 * page is visible, place() runs again when the window is resized or the style or font changes.
 * dismiss() hides the page for the next guest.
 */
#include "station/SentConfirmationView.h"

#include "station/PhotoView.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Read at arm's length: the sizes of the form's own heading and entries at the design's scale.
constexpr qreal kHeadingPoints = 40.5;
constexpr qreal kLeadPoints = 24;
constexpr qreal kAddressPoints = 30;

// Every length grows with scale: at 0.5 the corner radius is 14px and the heading 20.25pt.
// QString::number writes a decimal point in any locale, which style sheets require.
QString styleAt(qreal scale, bool kept)
{
    const auto pt = [scale](qreal points) { return QString::number(points * scale, 'f', 2); };
    return QStringLiteral("#sentCard { background-color: #ffffff; border-radius: %1px; }"
                          "#sentHeading { color: %2; font-size: %3pt; font-weight: 700; }"
                          "#sentLead { color: #374151; font-size: %4pt; }"
                          "#sentAddresses { color: #111827; font-size: %5pt; font-weight: 700; }")
        .arg(qRound(28 * scale))
        .arg(kept ? QStringLiteral("#065f46") : QStringLiteral("#991b1b"))
        .arg(pt(kHeadingPoints), pt(kLeadPoints), pt(kAddressPoints));
}

} // namespace

SentConfirmationView::SentConfirmationView(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("sentConfirmation"));
    setAttribute(Qt::WA_StyledBackground);
    // Without this Qt delivers no touch events here, and the touch cases in event() would not be
    // reached.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::NoFocus);
    fCard = new QWidget(this);
    fCard->setObjectName(QStringLiteral("sentCard"));
    fCard->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(fCard);
    fPhoto = new PhotoView(fCard);
    fPhoto->setObjectName(QStringLiteral("sentPhoto"));
    fPhoto->setAccessibleName(QStringLiteral("Your photo"));
    fPhoto->setGroundColor(Qt::white);
    fHeading = new QLabel(fCard);
    fHeading->setObjectName(QStringLiteral("sentHeading"));
    fLead = new QLabel(fCard);
    fLead->setObjectName(QStringLiteral("sentLead"));
    fAddresses = new QLabel(fCard);
    fAddresses->setObjectName(QStringLiteral("sentAddresses"));
    for (QLabel *label : {fHeading, fLead, fAddresses}) {
        label->setAlignment(Qt::AlignCenter);
        // Addresses are guest input: plain text shows them literally instead of reading them as
        // markup. Only the address label does not wrap, as fillAddresses() cuts each line to the
        // card's inner width.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(label != fAddresses);
    }
    layout->addWidget(fPhoto, 1, Qt::AlignHCenter);
    layout->addWidget(fHeading);
    layout->addWidget(fLead);
    layout->addWidget(fAddresses);
    window->installEventFilter(this);
    hide();
}

void SentConfirmationView::present(const QPixmap &photo, const QStringList &addresses, bool kept,
                                   qreal scale)
{
    // A zero or negative scale would collapse fonts and margins, so it counts as 1.
    scale = scale > 0 ? scale : 1;
    fKept = kept;
    fAddressList = addresses;
    // If the page is already visible, this can run place() through event() while the old texts are
    // still set; the call to place() below settles the final layout.
    setStyleSheet(styleAt(scale, kept));
    fCard->layout()->setContentsMargins(qRound(48 * scale), qRound(40 * scale), qRound(48 * scale),
                                        qRound(48 * scale));
    fCard->layout()->setSpacing(qRound(20 * scale));
    fPhoto->setImage(photo.toImage());
    fPhoto->setVisible(!photo.isNull());
    if (kept) {
        fHeading->setText(QStringLiteral("Thank you!"));
        fLead->setText(addresses.isEmpty() ? QStringLiteral("Your photo is on its way.")
                                           : QStringLiteral("On its way to"));
    } else {
        fHeading->setText(QStringLiteral("Sorry, your entry could not be saved."));
        fLead->setText(QStringLiteral("Please see a member of staff before you leave."));
    }
    fAddresses->setVisible(!addresses.isEmpty());
    // Measured with the fonts of the style just set.
    for (QWidget *child : {static_cast<QWidget *>(fHeading), static_cast<QWidget *>(fLead),
                           static_cast<QWidget *>(fAddresses)})
        child->ensurePolished();
    setAccessibleName(headingText());
    setAccessibleDescription(detailText());
    place();
    show();
    // Over the form, under the window's sheets: a question on show stays in front of it.
    raise();
    for (QWidget *child :
         parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->objectName() == QLatin1String("sheetBackdrop") && child->isVisible())
            child->raise();
    }
}

void SentConfirmationView::dismiss()
{
    hide();
    fPhoto->setImage(QImage());
}

QString SentConfirmationView::headingText() const
{
    return fHeading->text();
}

// Names every address in full, unlike the label: for six addresses the label shows four and "and 2
// more", while this lists all six.
QString SentConfirmationView::detailText() const
{
    if (fAddressList.isEmpty())
        return fLead->text();
    return fLead->text() + u' ' + fAddressList.join(QStringLiteral(", "));
}

void SentConfirmationView::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    setGeometry(window->rect());
    // The card takes most of the window: the photo as large as the texts leave room for.
    const QSize room = size();
    // On a 1920 x 1080 window this gives min(1728, max(1080, 1280)) = 1280; on a 1080 x 1920 one,
    // min(972, 1920) = 972.
    const int width =
        std::min(room.width() * 9 / 10, std::max(room.height(), room.width() * 2 / 3));
    const int height = room.height() * 17 / 20;
    // The width must be set before fillAddresses(), which reads it to shorten the lines, and the
    // address label's height below depends on those lines.
    fCard->setFixedWidth(width);
    fillAddresses();
    const int texts = fCard->layout()->contentsMargins().top() +
                      fCard->layout()->contentsMargins().bottom() + 3 * fCard->layout()->spacing() +
                      fHeading->heightForWidth(width) + fLead->heightForWidth(width) +
                      (fAddresses->isHidden() ? 0 : fAddresses->sizeHint().height());
    // The photo at its own shape, as large as the room left: no dark bands beside it on the card.
    const QMargins margins = fCard->layout()->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // isHidden() rather than isVisible(): present() calls place() before show(), when no child
    // counts as visible yet.
    int photoHeight = fPhoto->isHidden() ? 0 : std::max(0, height - texts);
    int photoWidth = inner;
    const QSizeF shape = fPhoto->pixmap().deviceIndependentSize();
    // With 1184 by 600 free, a 1500 x 1000 photo becomes 900 x 600. A 3000 x 1000 one would be
    // 1800 wide, so it is held to 1184 and its height drops to 395. The height check also prevents
    // a division by zero.
    if (photoHeight > 0 && shape.height() > 0) {
        photoWidth = std::min(inner, qRound(photoHeight * shape.width() / shape.height()));
        photoHeight = std::min(photoHeight, qRound(photoWidth * shape.height() / shape.width()));
    }
    fPhoto->setMinimumSize(0, 0);
    fPhoto->setFixedSize(photoWidth, photoHeight);
    // The card shrinks around a flat or absent photo: texts of 318 and a photo of 395 make it 713
    // high. It is never taller than the window.
    fCard->setFixedHeight(std::min(room.height(), texts + photoHeight));
    fCard->move((room.width() - fCard->width()) / 2, (room.height() - fCard->height()) / 2);
}

// Needs the card's width from place() and the label's polished font from present(); with either
// out of date, lines would be cut at the wrong length.
void SentConfirmationView::fillAddresses()
{
    const QMargins margins = fCard->layout()->contentsMargins();
    const int width = fCard->width() - margins.left() - margins.right();
    QStringList lines;
    const QFontMetrics metrics(fAddresses->font());
    for (const QString &address : fAddressList.mid(0, kMostAddressesShown))
        lines.append(metrics.elidedText(address, Qt::ElideMiddle, width));
    if (fAddressList.size() > kMostAddressesShown)
        lines.append(QStringLiteral("and %1 more").arg(fAddressList.size() - kMostAddressesShown));
    fAddresses->setText(lines.join(u'\n'));
}

bool SentConfirmationView::eventFilter(QObject *watched, QEvent *event)
{
    // The window already has its new size when this event arrives. A hidden page can wait, since
    // present() places it afresh. The event is passed on, so the window still handles its own
    // resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

bool SentConfirmationView::event(QEvent *event)
{
    switch (event->type()) {
    // The form under it takes no tap meant for it.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // An event left unaccepted would travel on to the parent window. Accepting TouchBegin also
        // brings the rest of that touch here and keeps Qt from turning it into mouse events.
        event->accept();
        return true;
    // New fonts change the text heights, and with them the room left for the photo.
    case QEvent::StyleChange:
    case QEvent::FontChange:
        if (isVisible())
            place();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Fills the whole page, so nothing of the form shows around the card; the card and its contents
// are child widgets and paint on top.
void SentConfirmationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x15, 0x18, 0x1d));
}
