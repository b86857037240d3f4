#include "station/QtStationWindowUi.h"

#include "folders/FolderSettings.h"
#include "logging/Diagnostics.h"
#include "station/PhotoView.h"
#include "station/SentConfirmationView.h"
#include "station/StationWindow.h"
#include "windows/Sheets.h"
#include "windows/WindowAdditions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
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

// The informative text's least width: 640 px, less on a screen too narrow for it. A message box
// is never wider than its screen less 480 px (up to 1000 px; the whole width of a screen up to
// 1024 px wide), and one whose texts need more clips them.
int informativeMinimumWidth(const QWidget *window)
{
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return 640;
    const int width = screen->availableGeometry().width();
    const int widest = width <= 1024 ? width : std::min(width - 480, 1000);
    // Less the margins (40 px each side), the icon and its spacing.
    return std::clamp(widest - 80 - 100, 240, 640);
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

// Room around a sheet's texts, read at arm's length on the kiosk screen. Set as the box shows,
// before it sizes itself: it lays itself out again (with the style's narrow margins) whenever a
// text or the icon is set and when it moves into the window.
class SheetMargins final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (QLayout *layout = static_cast<QWidget *>(watched)->layout()) {
                layout->setContentsMargins(40, 36, 40, 32);
                layout->setSpacing(18);
            }
        }
        return false;
    }
};

// Shows a sheet made by newSheet() once its texts and buttons are in place: a sheet inside the
// station window, after those already open.
void openSheet(QMessageBox *box)
{
    box->installEventFilter(new SheetMargins(box));
    Sheets::open(box);
}

} // namespace

QMessageBox *QtStationWindowUi::newSheet(const QString &message, const QString &informativeText)
{
    auto *box = new QMessageBox(fWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    // The message names the alert's window, so an operator's tools can find it.
    box->setWindowTitle(message);
    box->setText(message);
    box->setInformativeText(informativeText);
    box->setAccessibleName(message);
    box->setAccessibleDescription(informativeText);
    box->setStyleSheet(kSheetStyle.arg(informativeMinimumWidth(fWindow)));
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
    diag(QStringLiteral("Error alert: domain [%1] code %2").arg(domain).arg(code));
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

void QtStationWindowUi::beep()
{
    diag(QStringLiteral("Alert sound"));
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

void QtStationWindowUi::focus(Field field)
{
    if (!fWindow)
        return;
    const bool pledge = fWindow->showsPledgeForm();
    switch (field) {
    case Field::EmailEntryField:
        (pledge ? fWindow->brindleEmailField() : fWindow->emailField())
            ->setFocus(Qt::OtherFocusReason);
        break;
    case Field::MobileField:
        (pledge ? fWindow->brindleMobileField() : fWindow->mobileField())
            ->setFocus(Qt::OtherFocusReason);
        break;
    case Field::FirstField:
    case Field::EmailField:
        // The e-mail form starts with the e-mail field, the pledge form with the owner's name.
        fWindow->firstField()->setFocus(Qt::OtherFocusReason);
        break;
    }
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
    fIdlePrompt->setInformativeText(idleCountdownText(secondsLeft));
    fIdlePrompt->setAccessibleDescription(fIdlePrompt->informativeText());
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
