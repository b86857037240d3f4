#include "windows/Sheets.h"

#include "logging/Diagnostics.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QList>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// Room kept between a card and the window's edges.
constexpr int kCardMargin = 16;

const char *const kSheetsOver = "quilSheetsOver";
const char *const kBackdropName = "sheetBackdrop";

// The backdrop of one sheet: fills the window, dims what is under it, takes every pointer event
// meant for the window behind and keeps Tab inside its card.
class Backdrop final : public QWidget
{
public:
    Backdrop(QWidget *window, bool dims)
        : QWidget(window)
        , fDims(dims)
    {
        setObjectName(QLatin1String(kBackdropName));
        setAttribute(Qt::WA_AcceptTouchEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    QDialog *card() const { return findChild<QDialog *>(QString(), Qt::FindDirectChildrenOnly); }

    // The room a card has in the window, in the window's coordinates: the part of the window on
    // its screen (a window larger than its screen keeps the card where it can be seen), less a
    // margin all round.
    QRect room() const
    {
        const QWidget *window = parentWidget();
        if (!window)
            return {};
        QRect visible = window->rect();
        if (const QScreen *screen = window->screen()) {
            const QRect onScreen(window->mapFromGlobal(screen->geometry().topLeft()),
                                 screen->geometry().size());
            if (onScreen.intersects(visible))
                visible &= onScreen;
        }
        const QRect inside =
            visible.marginsRemoved(QMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin));
        return inside.isValid() ? inside : visible;
    }

    // Fills the window and centres the card in it, no larger than the window leaves room for.
    void place()
    {
        QWidget *window = parentWidget();
        if (!window)
            return;
        if (geometry() != window->rect())
            setGeometry(window->rect());
        QDialog *dialog = card();
        if (!dialog)
            return;
        const QRect centre = room();
        QSize size = dialog->size();
        if (size.width() > centre.width() || size.height() > centre.height()) {
            // A card cannot shrink below its least size: the window is left to show what it can.
            dialog->resize(size.boundedTo(centre.size()));
            size = dialog->size();
        }
        const QPoint at(centre.x() + (centre.width() - size.width()) / 2,
                        centre.y() + (centre.height() - size.height()) / 2);
        if (dialog->pos() != at)
            dialog->move(at);
    }

    // The next (or previous) widget of the card that takes Tab, from the one that has the focus.
    QWidget *nextInCard(bool next) const
    {
        QDialog *dialog = card();
        if (!dialog || !dialog->isVisible())
            return nullptr;
        QWidget *start = QApplication::focusWidget();
        if (!start || !dialog->isAncestorOf(start))
            start = dialog;
        QWidget *w = start;
        for (;;) {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            if (!w || w == start)
                return nullptr;
            if (dialog->isAncestorOf(w) && w->isVisibleTo(dialog) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy())
                return w;
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The first sheet dims the window; one over it only a little more.
        painter.fillRect(rect(), fDims ? QColor(15, 23, 42, 150) : QColor(15, 23, 42, 70));
    }

    // Everything the pointer does over the backdrop stops here: the window behind takes none.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }

    // Tab and Backtab from the card's controls come here (the card is not a window): they cycle
    // inside the card and never reach the window behind.
    bool focusNextPrevChild(bool next) override
    {
        QWidget *target = nextInCard(next);
        if (target)
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return target != nullptr;
    }

private:
    bool fDims;
};

// The sheets of one window: those on show (bottom to top) and those waiting for their turn.
class SheetHost final : public QObject
{
public:
    explicit SheetHost(QWidget *window)
        : QObject(window)
        , fWindow(window)
    {
        setObjectName(QStringLiteral("sheetHost"));
        window->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget *, QWidget *now) { keepFocusInCard(now); });
    }

    static SheetHost *of(const QWidget *widget)
    {
        const QWidget *window = widget ? widget->window() : nullptr;
        return window ? window->findChild<SheetHost *>(QStringLiteral("sheetHost"),
                                                       Qt::FindDirectChildrenOnly)
                      : nullptr;
    }

    void open(QDialog *dialog)
    {
        if (contains(dialog))
            return;
        Entry entry;
        entry.dialog = dialog;
        entry.key = dialog;
        entry.origin = dialog->parentWidget();
        entry.flags = dialog->windowFlags();
        entry.modality = dialog->windowModality();
        // A sheet asked for from inside the sheet on show goes over it now; any other waits.
        QDialog *top = current();
        const bool over =
            top && ((entry.origin && (entry.origin == top || top->isAncestorOf(entry.origin))) ||
                    top->property(kSheetsOver).toBool());
        entry.backdrop = new Backdrop(fWindow, fShown.isEmpty() || !over);
        dialog->setParent(entry.backdrop, Qt::Widget);
        // The backdrop is what keeps the window behind from input; a child has no modality.
        dialog->setWindowModality(Qt::NonModal);
        // A card of its own: it paints its own background over the backdrop.
        // A dialog whose style sheet gives it a background paints it (with its corners); any
        // other is filled with its palette's.
        dialog->setAttribute(Qt::WA_StyledBackground);
        entry.filled = !dialog->styleSheet().contains(QLatin1String("background")) &&
                       !dialog->autoFillBackground();
        if (entry.filled)
            dialog->setAutoFillBackground(true);
        if (!dialog->graphicsEffect()) {
            auto *shadow = new QGraphicsDropShadowEffect(dialog);
            shadow->setBlurRadius(48);
            shadow->setOffset(0, 12);
            shadow->setColor(QColor(0, 0, 0, 110));
            dialog->setGraphicsEffect(shadow);
        }
        dialog->installEventFilter(this);
        connect(dialog, &QObject::destroyed, this, [this, dialog] { forget(dialog); });
        connect(dialog, &QDialog::finished, this, [this, dialog] { closed(dialog); });
        if (fShown.isEmpty() || over) {
            fShown.append(entry);
            present(fShown.last());
        } else {
            fWaiting.append(entry);
        }
    }

    QDialog *current() const
    {
        for (qsizetype i = fShown.size() - 1; i >= 0; --i) {
            if (fShown.at(i).dialog)
                return fShown.at(i).dialog;
        }
        return nullptr;
    }

    bool contains(const QDialog *dialog) const
    {
        return indexIn(fShown, dialog) >= 0 || indexIn(fWaiting, dialog) >= 0;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == fWindow) {
            // The backdrops follow the window's size, and stay over every child it gains.
            if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
                for (const Entry &entry : std::as_const(fShown))
                    entry.backdrop->place();
            } else if (event->type() == QEvent::ChildAdded && !fShown.isEmpty()) {
                QTimer::singleShot(0, this, [this] { raiseBackdrops(); });
            }
            return false;
        }
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            if (auto *backdrop = static_cast<Backdrop *>(dialog->parentWidget());
                backdrop && indexIn(fShown, dialog) >= 0)
                backdrop->place();
        } else if (event->type() == QEvent::Hide && dialog->isHidden()) {
            // Hidden on its own (answered, closed), not with the window.
            closed(dialog);
        }
        return false;
    }

private:
    struct Entry
    {
        QPointer<QDialog> dialog;
        // The dialog's address, by which it is found even while it is being destroyed.
        const QDialog *key = nullptr;
        // Where the dialog was before it became a sheet: it goes back there when it closes.
        QPointer<QWidget> origin;
        Qt::WindowFlags flags;
        Qt::WindowModality modality = Qt::NonModal;
        QPointer<QWidget> returnFocus;
        // The dialog's default button: Return presses it wherever in the card the focus is
        // (but on another push button).
        QPointer<QPushButton> mainDefault;
        bool filled = false;
        Backdrop *backdrop = nullptr;
    };

    static qsizetype indexIn(const QList<Entry> &entries, const QDialog *dialog)
    {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).key == dialog)
                return i;
        }
        return -1;
    }

    static QString titleOf(const QDialog *dialog)
    {
        return dialog->windowTitle().replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    }

    void raiseBackdrops()
    {
        for (const Entry &entry : std::as_const(fShown))
            entry.backdrop->raise();
    }

    void present(Entry &entry)
    {
        QDialog *dialog = entry.dialog;
        QWidget *focused = fWindow->focusWidget();
        if (focused && !entry.backdrop->isAncestorOf(focused))
            entry.returnFocus = focused;
        entry.mainDefault = giveDefaultButton(dialog);
        // Sized before it shows with the backdrop, so that whatever the dialog does for its size
        // when it shows has the last word.
        dialog->adjustSize();
        // Placed by the backdrop, not by the dialog's own placement for windows.
        dialog->move(0, 0);
        entry.backdrop->place();
        entry.backdrop->show();
        raiseBackdrops();
        dialog->show();
        entry.backdrop->place();
        diag(QStringLiteral("Sheet on show: %1").arg(titleOf(dialog)));
        focusInto(dialog);
    }

    // A dialog without a default button takes the first button of its focus chain that can be
    // one, as a dialog window does when it shows: Return presses it.
    static QPushButton *giveDefaultButton(QDialog *dialog)
    {
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            if (button->isDefault())
                return button;
        }
        for (QWidget *w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
            auto *button = qobject_cast<QPushButton *>(w);
            if (button && dialog->isAncestorOf(button) && button->autoDefault() &&
                button->focusPolicy() != Qt::NoFocus && button->isVisibleTo(dialog)) {
                button->setDefault(true);
                return button;
            }
        }
        return nullptr;
    }

    // The keyboard goes to the sheet: to its default button, to the control it last had the
    // focus on, or else to its first control.
    void focusInto(QDialog *dialog)
    {
        QWidget *target = nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            target = box->defaultButton();
        if (!target) {
            QWidget *last = dialog->focusWidget();
            if (last && last != dialog && last->isVisibleTo(dialog) && last->isEnabled())
                target = last;
        }
        if (!target) {
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->isDefault() && button->isVisibleTo(dialog)) {
                    target = button;
                    break;
                }
            }
        }
        if (!target) {
            if (auto *backdrop = static_cast<Backdrop *>(dialog->parentWidget()))
                target = backdrop->nextInCard(true);
        }
        fGuarding = true;
        if (target)
            target->setFocus(Qt::PopupFocusReason);
        else
            dialog->setFocus(Qt::PopupFocusReason);
        fGuarding = false;
    }

    // A focus that went behind the sheet on show (a click cannot, but the window's logic can
    // focus a field) comes back to the sheet; that field has it when the sheet closes.
    void keepFocusInCard(QWidget *now)
    {
        if (fGuarding || !now || now->window() != fWindow || fShown.isEmpty())
            return;
        Entry &top = fShown.last();
        if (!top.dialog)
            return;
        if (top.backdrop->isAncestorOf(now)) {
            // A push button that loses the focus gives up being the default, and only a dialog
            // window takes its own default back then: a sheet's is put back here.
            const auto *button = qobject_cast<QPushButton *>(now);
            if (top.mainDefault && !(button && button->autoDefault()) &&
                !top.mainDefault->isDefault())
                top.mainDefault->setDefault(true);
            return;
        }
        top.returnFocus = now;
        focusInto(top.dialog);
    }

    void closed(QDialog *dialog)
    {
        if (dialog->isVisible())
            return;
        const qsizetype at = indexIn(fShown, dialog);
        if (at < 0) {
            // Ended before its turn: it never shows.
            if (const qsizetype waiting = indexIn(fWaiting, dialog); waiting >= 0)
                retire(fWaiting.takeAt(waiting));
            return;
        }
        const Entry entry = fShown.takeAt(at);
        diag(QStringLiteral("Sheet closed: %1").arg(titleOf(dialog)));
        end(entry);
    }

    void forget(QDialog *dialog)
    {
        qsizetype at = indexIn(fWaiting, dialog);
        if (at >= 0) {
            retire(fWaiting.takeAt(at));
            return;
        }
        at = indexIn(fShown, dialog);
        if (at < 0)
            return;
        const Entry entry = fShown.takeAt(at);
        diag(QStringLiteral("Sheet closed: (deleted)"));
        end(entry);
    }

    // The keyboard goes back before the backdrop hides (hiding it would pass the focus on to
    // whatever comes next in the window), then the next sheet comes.
    void end(const Entry &entry)
    {
        giveFocusBack(entry);
        entry.backdrop->hide();
        retire(entry);
        showNext();
    }

    // The backdrop goes once the dialog's own ending is over; a dialog that lives on goes back
    // where it was, to be opened again.
    void retire(const Entry &entry)
    {
        QPointer<QDialog> dialog = entry.dialog;
        QPointer<Backdrop> backdrop = entry.backdrop;
        if (dialog)
            dialog->removeEventFilter(this);
        if (dialog)
            disconnect(dialog, nullptr, this, nullptr);
        QTimer::singleShot(0, this,
                           [dialog, backdrop, origin = entry.origin, flags = entry.flags,
                            modality = entry.modality, filled = entry.filled] {
                               if (dialog && backdrop && dialog->parentWidget() == backdrop &&
                                   dialog->isHidden() &&
                                   !dialog->testAttribute(Qt::WA_DeleteOnClose)) {
                                   dialog->setGraphicsEffect(nullptr);
                                   if (filled)
                                       dialog->setAutoFillBackground(false);
                                   dialog->setParent(origin, flags);
                                   dialog->setWindowModality(modality);
                               }
                               if (backdrop)
                                   backdrop->deleteLater();
                           });
    }

    void giveFocusBack(const Entry &entry)
    {
        QWidget *back = entry.returnFocus;
        if (back && back->window() == fWindow && back->isVisible() && back->isEnabled()) {
            fGuarding = true;
            back->setFocus(Qt::OtherFocusReason);
            fGuarding = false;
        }
        if (!fShown.isEmpty() && fShown.last().dialog)
            focusInto(fShown.last().dialog);
    }

    void showNext()
    {
        if (!fShown.isEmpty())
            return;
        while (!fWaiting.isEmpty()) {
            fShown.append(fWaiting.takeFirst());
            if (fShown.last().dialog) {
                present(fShown.last());
                return;
            }
            fShown.removeLast();
        }
    }

    QWidget *fWindow;
    QList<Entry> fShown;
    QList<Entry> fWaiting;
    bool fGuarding = false;
};

} // namespace

namespace Sheets {

void hostIn(QWidget *window)
{
    if (window && !SheetHost::of(window))
        new SheetHost(window->window());
}

void letSheetsOver(QDialog *dialog)
{
    if (dialog)
        dialog->setProperty(kSheetsOver, true);
}

bool hosts(const QWidget *widget)
{
    return SheetHost::of(widget) != nullptr;
}

void open(QDialog *dialog)
{
    if (!dialog)
        return;
    SheetHost *host = SheetHost::of(dialog->parentWidget());
    if (!host) {
        dialog->open();
        return;
    }
    host->open(dialog);
}

QDialog *current(const QWidget *window)
{
    SheetHost *host = SheetHost::of(window);
    return host ? host->current() : nullptr;
}

bool isOpenOrWaiting(const QDialog *dialog)
{
    SheetHost *host = dialog ? SheetHost::of(dialog) : nullptr;
    return host && host->contains(dialog);
}

QSize roomFor(const QDialog *dialog)
{
    const auto *backdrop = dialog ? qobject_cast<const QWidget *>(dialog->parent()) : nullptr;
    if (!backdrop || backdrop->objectName() != QLatin1String(kBackdropName) ||
        !isOpenOrWaiting(dialog))
        return {};
    return static_cast<const Backdrop *>(backdrop)->room().size();
}

QDialog *dialogOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            return dialog;
    }
    return nullptr;
}

} // namespace Sheets
