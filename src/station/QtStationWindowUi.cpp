#include "station/QtStationWindowUi.h"

#include "folders/FolderSettings.h"
#include "logging/Diagnostics.h"
#include "station/PhotoView.h"
#include "station/SentConfirmationView.h"
#include "station/StationWindow.h"
#include "windows/ScaledStyle.h"
#include "windows/Sheets.h"
#include "windows/WindowAdditions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Sheets read at arm's length on the kiosk screen. Set on each sheet once its texts are in, so
// the rules reach the labels the box makes for them.
const QString kSheetStyle = QStringLiteral(
    "QMessageBox { background-color: #ffffff; border-radius: 20px; }"
    "QLabel#qt_msgbox_label { font-size: 22.5pt; font-weight: 700; color: #111827; }"
    "QLabel#qt_msgbox_informativelabel { font-size: 19.5pt; color: #374151; min-width: %1px; }"
    "QPushButton { font-size: 19.5pt; min-width: 200px; min-height: 72px; padding: 0 24px;"
    " border: 2px solid #d1d5db; border-radius: 14px; background-color: #ffffff;"
    " color: #1f2937; }"
    "QPushButton:pressed { background-color: #f3f4f6; }"
    "QPushButton:default { background-color: #2563eb; color: #ffffff; border: 3px solid #2563eb; }"
    "QPushButton:default:pressed { background-color: #1d4ed8; }"
    "QPushButton:focus { border: 3px solid #1e3a8a; }");

// The room a sheet has in the station window: its width less the backdrop's margins.
int sheetRoom(const QWidget *window)
{
    if (window && window->width() > 0)
        return std::max(240, window->width() - 2 * 16);
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? std::max(240, screen->size().width() - 2 * 16) : 1024;
}

// The informative text's least width at scale 1: 640 px, less in a window too narrow for it
// (less the margins, 40 px each side, the icon and its spacing).
int informativeMinimumWidth(const QWidget *window, qreal scale)
{
    const int room = qRound(sheetRoom(window) / scale);
    return std::clamp(room - 80 - 100, 240, 640);
}

bool isCancel(const QPushButton *button)
{
    return button->text().compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0;
}

// Marks a sheet that hiding the station took off the screen.
const char *const kHiddenWithStation = "quilHiddenWithStation";

} // namespace

QtStationWindowUi::QtStationWindowUi(StationWindow *window)
    : QObject(window)
    , fWindow(window)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (fHidesOnDeactivate && state != Qt::ApplicationActive && fWindow)
                    fWindow->hide();
            });
}

namespace {

// A sheet drawn at the station form's scale and sized for the window it is shown in. A message
// box sizes itself for a window of its own on its screen (never wider than the screen less
// 480 px, up to 1000 px), which clips a long button or a text drawn large; a sheet may be as
// wide as the station window leaves room for.
class SheetBox final : public QMessageBox
{
public:
    SheetBox(QWidget *window, qreal scale)
        : QMessageBox(window)
        , fWindow(window)
        , fScale(scale)
    {
    }

    qreal scale() const { return fScale; }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // Room around the texts, read at arm's length; set before the box sizes itself.
            if (QLayout *box = layout()) {
                const int side = qRound(40 * fScale);
                box->setContentsMargins(side, qRound(36 * fScale), side, qRound(32 * fScale));
                box->setSpacing(qRound(18 * fScale));
            }
        }
        const bool handled = QMessageBox::event(event);
        // The box has just sized itself; the sheet's own rule has the last word.
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
            fitToWindow();
        return handled;
    }

private:
    void fitToWindow()
    {
        QLayout *box = layout();
        if (fFitting || !isVisible() || !box)
            return;
        fFitting = true;
        // The icon at the scale of the texts beside it.
        if (auto *iconLabel = findChild<QLabel *>(QStringLiteral("qt_msgbox_icon_label"));
            iconLabel && icon() == QMessageBox::Warning && fScale > 1) {
            const int side =
                qRound(style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this) * fScale);
            if (iconLabel->pixmap().width() < side)
                iconLabel->setPixmap(style()
                                         ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                                         .pixmap(QSize(side, side), devicePixelRatio()));
        }
        const int room = sheetRoom(fWindow);
        const QMargins margins = box->contentsMargins();
        auto *buttons = findChild<QDialogButtonBox *>();
        if (buttons)
            buttons->setOrientation(Qt::Horizontal);
        const auto buttonsNeed = [&] {
            return buttons ? buttons->sizeHint().width() + margins.left() + margins.right() : 0;
        };
        // The buttons side by side when they fit, one above the other when not.
        if (buttons && buttonsNeed() > room)
            buttons->setOrientation(Qt::Vertical);
        box->invalidate();
        int width = std::max({this->width(), box->totalMinimumSize().width(), buttonsNeed()});
        width = std::min(width, room);
        const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width)
                                                    : box->totalMinimumSize().height();
        if (size() != QSize(width, height))
            setFixedSize(width, height);
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        fFitting = false;
    }

    QPointer<QWidget> fWindow;
    qreal fScale;
    bool fFitting = false;
};

// Shows a sheet made by newSheet() once its texts and buttons are in place: a sheet inside the
// station window, after those already open.
void openSheet(QMessageBox *box)
{
    Sheets::open(box);
}

} // namespace

QMessageBox *QtStationWindowUi::newSheet(const QString &message, const QString &informativeText)
{
    const qreal scale =
        fWindow && fWindow->layoutScale() > 0 ? std::max<qreal>(0.8, fWindow->layoutScale()) : 1;
    auto *box = new SheetBox(fWindow, scale);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    // The message names the alert's window, so an operator's tools can find it.
    box->setWindowTitle(message);
    box->setText(message);
    box->setInformativeText(informativeText);
    box->setAccessibleName(message);
    box->setAccessibleDescription(informativeText);
    box->setStyleSheet(
        scaledStyleSheet(kSheetStyle.arg(informativeMinimumWidth(fWindow, scale)), scale));
    // One line per alert, whatever line feeds its texts hold.
    const auto oneLine = [](QString text) {
        return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    };
    diag(QStringLiteral("Alert shown: %1 | %2").arg(oneLine(message), oneLine(informativeText)));
    return box;
}

void QtStationWindowUi::showErrorAlert(const QString &domain, int code, const QString &description,
                                       const QString &recoverySuggestion)
{
    diagWarning(QStringLiteral("Error alert: domain [%1] code %2").arg(domain).arg(code));
    showOneStepAlert(description, QStringLiteral("OK"), QString(), recoverySuggestion, {});
}

void QtStationWindowUi::showOneStepAlert(const QString &message, const QString &defaultButton,
                                         const QString &alternateButton,
                                         const QString &informativeText,
                                         std::function<void(int)> done)
{
    QMessageBox *box = newSheet(message, informativeText);
    QPushButton *main = box->addButton(defaultButton, QMessageBox::AcceptRole);
    QPushButton *alternate = alternateButton.isEmpty()
                                 ? nullptr
                                 : box->addButton(alternateButton, QMessageBox::RejectRole);
    box->setDefaultButton(main);
    // Escape is the way out: the "Cancel" answer wherever it is, so a question whose default
    // is "Cancel" never takes its other, destructive answer on Escape.
    QPushButton *escape = alternate ? alternate : main;
    if (isCancel(main))
        escape = main;
    box->setEscapeButton(escape);
    connect(box, &QDialog::finished, box, [box, alternate, done = std::move(done)](int) {
        const int code =
            alternate && box->clickedButton() == alternate ? kAlternateReturn : kDefaultReturn;
        if (done)
            done(code);
    });
    openSheet(box);
}

void QtStationWindowUi::showBuiltAlert(const QString &message, const QString &informativeText,
                                       const QStringList &buttons, std::function<void(int)> done)
{
    QMessageBox *box = newSheet(message, informativeText);
    QList<QPushButton *> added;
    for (const QString &title : buttons)
        added.append(box->addButton(title, QMessageBox::ActionRole));
    if (added.isEmpty())
        added.append(box->addButton(QStringLiteral("OK"), QMessageBox::ActionRole));
    box->setDefaultButton(added.first());
    QPushButton *escape = added.first();
    for (QPushButton *button : added) {
        if (isCancel(button))
            escape = button;
    }
    box->setEscapeButton(escape);
    connect(box, &QDialog::finished, box, [box, added, escape, done = std::move(done)](int) {
        qsizetype index = added.indexOf(static_cast<QPushButton *>(box->clickedButton()));
        if (index < 0)
            index = added.indexOf(escape);
        if (done)
            done(kFirstButtonReturn + static_cast<int>(index));
    });
    openSheet(box);
}

void QtStationWindowUi::withdrawAlert(const QString &message)
{
    if (!fWindow)
        return;
    for (QMessageBox *box : fWindow->findChildren<QMessageBox *>()) {
        if (box->text() != message || !Sheets::isOpenOrWaiting(box) || !box->defaultButton())
            continue;
        diag(QStringLiteral("Alert withdrawn: %1")
                 .arg(QString(message).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
        box->defaultButton()->click();
    }
}

void QtStationWindowUi::beep()
{
    diagDebug(QStringLiteral("Alert sound"));
    QApplication::beep();
}

void QtStationWindowUi::bringToFront()
{
    // Activating the station is making its window key and frontmost.
    makeKeyAndOrderFront();
}

void QtStationWindowUi::selectTab(int index)
{
    diag(QStringLiteral("Inside NorvaleWindowController => selectTab: %1").arg(index));
    if (!fWindow)
        return;
    // Hiding the page that goes passes the focus on, maybe to a button of the page that comes.
    QWidget *focused = fWindow->focusWidget();
    fWindow->tabView()->setCurrentIndex(index);
    updateFormPage(focused);
}

void QtStationWindowUi::updateFormPage(QWidget *focused)
{
    QTabWidget *tabs = fWindow->tabView();
    QWidget *form = tabs->widget(0);
    const bool onShow = tabs->currentIndex() == 0;
    // A hidden widget can still hold the keyboard focus: the form behind the missing-folder
    // page would take the guest's typing, and Return would submit it. Disabled, it takes neither,
    // and neither does a form whose package is being written.
    form->setEnabled(onShow && !fFormLocked);
    if (!onShow) {
        // The keyboard goes to the window, not to a button of the page on show: a guest's Return
        // must not open the folder chooser. Tab still reaches the page's buttons.
        if (!tabs->currentWidget()->isAncestorOf(focused))
            fWindow->setFocus(Qt::OtherFocusReason);
    } else if (!fFormLocked && !form->isAncestorOf(focused)) {
        fWindow->firstField()->setFocus(Qt::OtherFocusReason);
    }
}

void QtStationWindowUi::setPhoto(const QImage &image)
{
    if (fWindow)
        fWindow->photoView()->setImage(image);
}

QSize QtStationWindowUi::photoSize() const
{
    if (!fWindow)
        return {};
    PhotoView *view = fWindow->photoView();
    QSize size = view->size();
    // Before the window was first laid out on its screen the view has no size of its own yet
    // (a hidden window keeps its layout): a photo decoded for the whole screen is never too
    // small.
    if (size.width() < view->minimumWidth() * 2) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            size = size.expandedTo(screen->size());
    }
    return size * view->devicePixelRatio();
}

void QtStationWindowUi::setEnabled(Control control, bool enabled)
{
    if (!fWindow)
        return;
    if (control == Control::Form) {
        fFormLocked = !enabled;
        updateFormPage(fWindow->focusWidget());
        return;
    }
    // Both forms, so the one an operator switches to is in the same state.
    if (control == Control::MobileField) {
        fWindow->mobileField()->setEnabled(enabled);
        fWindow->brindleMobileField()->setEnabled(enabled);
    } else {
        fWindow->submitButton()->setEnabled(enabled);
        fWindow->submitButtonForBrindle()->setEnabled(enabled);
    }
}

QWidget *QtStationWindowUi::fieldWidget(Field field) const
{
    const bool pledge = fWindow->showsPledgeForm();
    switch (field) {
    case Field::EmailEntryField:
        return pledge ? fWindow->brindleEmailField() : fWindow->emailField();
    case Field::MobileField:
        return pledge ? fWindow->brindleMobileField() : fWindow->mobileField();
    case Field::ConfirmEmailField:
        return pledge ? fWindow->brindleConfirmEmailField() : fWindow->confirmEmailField();
    case Field::OwnersNameField:
        return fWindow->ownersNameField();
    case Field::OwnershipTypeField:
        return fWindow->ownershipTypeField();
    case Field::OwnershipLengthField:
        return fWindow->ownershipLengthField();
    case Field::OwnersPledgeField:
        return fWindow->ownersPledgeField();
    case Field::FirstField:
    case Field::EmailField:
        break;
    }
    // The e-mail form starts with the e-mail field, the pledge form with the owner's name.
    return fWindow->firstField();
}

void QtStationWindowUi::focus(Field field)
{
    if (fWindow)
        fieldWidget(field)->setFocus(Qt::OtherFocusReason);
}

void QtStationWindowUi::markField(Field field, const QString &hint)
{
    if (fWindow)
        fWindow->markField(fieldWidget(field), hint);
}

void QtStationWindowUi::clearFieldMarks()
{
    if (fWindow)
        fWindow->clearFieldMarks();
}

void QtStationWindowUi::showSentConfirmation(const QStringList &addresses, bool kept)
{
    if (!fWindow)
        return;
    if (!fConfirmation)
        fConfirmation = new SentConfirmationView(fWindow);
    fConfirmation->present(fWindow->photoView()->pixmap(), addresses, kept, fWindow->layoutScale());
    diag(QStringLiteral("Sent confirmation on show: %1 | %2")
             .arg(fConfirmation->headingText(), fConfirmation->detailText()));
}

void QtStationWindowUi::endSentConfirmation()
{
    if (!fConfirmation || fConfirmation->isHidden())
        return;
    fConfirmation->dismiss();
    diag(QStringLiteral("Sent confirmation closed"));
}

namespace {

QString idleCountdownText(int secondsLeft)
{
    return secondsLeft == 1
               ? QStringLiteral("The form will be cleared for the next guest in 1 second.")
               : QStringLiteral("The form will be cleared for the next guest in %1 seconds.")
                     .arg(secondsLeft);
}

} // namespace

void QtStationWindowUi::showIdlePrompt(int secondsLeft, std::function<void()> goOn)
{
    closeIdlePrompt();
    QMessageBox *box = newSheet(QStringLiteral("Still there?"), idleCountdownText(secondsLeft));
    box->setIcon(QMessageBox::Question);
    QPushButton *stay = box->addButton(QStringLiteral("I'm still here"), QMessageBox::AcceptRole);
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    fIdlePrompt = box;
    fIdleGoOn = std::move(goOn);
    connect(box, &QDialog::finished, this, [this] {
        // Only an answer goes on; a prompt closed by the countdown runs nothing.
        if (std::function<void()> goOn = std::exchange(fIdleGoOn, {}))
            goOn();
    });
    openSheet(box);
}

void QtStationWindowUi::updateIdlePrompt(int secondsLeft)
{
    if (!fIdlePrompt)
        return;
    // The label's text alone: a new informative text would lay the box out anew, with the style's
    // narrow margins and at the size of a window of its own.
    const QString text = idleCountdownText(secondsLeft);
    if (auto *label =
            fIdlePrompt->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setText(text);
    else
        fIdlePrompt->setInformativeText(text);
    fIdlePrompt->setAccessibleDescription(text);
    // Sized again by the sheet's rule for the station window.
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(fIdlePrompt, &relayout);
}

void QtStationWindowUi::closeIdlePrompt()
{
    fIdleGoOn = {};
    if (QMessageBox *box = fIdlePrompt) {
        fIdlePrompt = nullptr;
        box->done(0);
    }
}

bool QtStationWindowUi::sheetOnShow() const
{
    return fWindow && Sheets::current(fWindow) != nullptr;
}

void QtStationWindowUi::setGuestActivityHandler(std::function<void()> handler)
{
    const bool first = !fActivity;
    fActivity = std::move(handler);
    if (first && fActivity)
        qApp->installEventFilter(this);
}

bool QtStationWindowUi::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    // An input passed on to a parent widget counts again, which does no harm.
    const auto *widget = qobject_cast<const QWidget *>(watched);
    if (fActivity && fWindow && widget && widget->window() == fWindow)
        fActivity();
    return false;
}

void QtStationWindowUi::setHidesOnDeactivate(bool hides)
{
    fHidesOnDeactivate = hides;
}

void QtStationWindowUi::setLevel(Level level)
{
    FolderChooser::setWindowLevel(fWindow, level == Level::Normal
                                               ? FolderChooser::WindowLevel::Normal
                                               : FolderChooser::WindowLevel::Status);
}

bool QtStationWindowUi::isVisible() const
{
    return fWindow && fWindow->isVisible();
}

void QtStationWindowUi::show()
{
    if (fWindow)
        fWindow->show();
}

void QtStationWindowUi::makeKeyAndOrderFront()
{
    if (!fWindow)
        return;
    // Whatever the window manager did to the kiosk (a minimise of the window or of a sheet on it
    // iconifies both), it is back on the screen, in front and active.
    WindowAdditions::orderFront(fWindow);
    // A sheet still open on the window stays in front of it and keeps the keyboard, so Return
    // answers the alert the guest is looking at.
    QDialog *sheet = nullptr;
    for (QDialog *dialog : fWindow->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        // A sheet that went with the station when it hid is waiting for the guest.
        if (dialog->property(kHiddenWithStation).toBool()) {
            dialog->setProperty(kHiddenWithStation, false);
            dialog->show();
        }
        if (dialog->isVisible())
            sheet = dialog;
    }
    if (sheet)
        WindowAdditions::orderFront(sheet);
}

void QtStationWindowUi::moveToMainMonitor()
{
    if (!fWindow)
        return;
    // The main monitor's work area, and then all of it: the kiosk covers the desktop's panels.
    WindowAdditions::moveToMainMonitor(fWindow);
    WindowAdditions::fillMainMonitor(fWindow);
}

void QtStationWindowUi::hideApplication()
{
    diag(QStringLiteral("Inside NorvaleWindowController => hiding the station"));
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        // An open sheet comes back with the station window, still unanswered.
        if (qobject_cast<QDialog *>(window) && fWindow && window->parentWidget() == fWindow)
            window->setProperty(kHiddenWithStation, true);
        window->hide();
    }
}

void QtStationWindowUi::setMenuBarVisible(bool visible)
{
    // The kiosk window has no menu bar; its shortcuts stay live.
    diag(QStringLiteral("Inside NorvaleWindowController => menu bar %1")
             .arg(visible ? QStringLiteral("shown") : QStringLiteral("hidden")));
}

void QtStationWindowUi::activateApplication()
{
    makeKeyAndOrderFront();
}
