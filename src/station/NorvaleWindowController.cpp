// Set-up of the station window, the form's state, the folder check and the folder controls.

#include "station/NorvaleWindowController.h"

#include "folders/FolderSettings.h"
#include "logging/Diagnostics.h"
#include "messaging/DistributedNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "package/PackageWriter.h"
#include "package/PhotoFile.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/QtStationWindowUi.h"
#include "station/StationWindow.h"
#include "util/LocalNotificationCenter.h"
#include "util/QuilExtras.h"
#include "windows/PinPrompt.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

// validateAllFolders raises the alert with this text and folderSettingsChanged hands the same text
// to withdrawAlert, so both have to go on using this one constant.
const QString kFolderAlertMessage = QStringLiteral("ALERT - Missing Required Folder(s).");

} // namespace

// Builds the real window. The order matters: the user interface wraps fWindow, connectWindow takes
// its buttons from fWindow, and awakeFromNib calls fUi from its first steps on. A null center
// means the default one.
NorvaleWindowController::NorvaleWindowController(DistributedNotificationCenter *center,
                                                 QObject *parent)
    : QObject(parent)
    , fCenter(center ? center : DistributedNotificationCenter::defaultCenter())
{
    fWindow = new StationWindow;
    fUi = std::make_unique<QtStationWindowUi>(fWindow);
    connectWindow();
    awakeFromNib();
}

// Takes a ready-made user interface instead of building a window. fWindow stays null and
// connectWindow is not called, so no button is wired here; code that uses fWindow on this path has
// to allow for null.
NorvaleWindowController::NorvaleWindowController(std::unique_ptr<StationWindowUi> ui,
                                                 DistributedNotificationCenter *center,
                                                 QObject *parent)
    : QObject(parent)
    , fUi(std::move(ui))
    , fCenter(center ? center : DistributedNotificationCenter::defaultCenter())
{
    awakeFromNib();
}

NorvaleWindowController::~NorvaleWindowController()
{
    // A package still being written is written (or kept) before the station goes; an entry it
    // could keep nowhere gets the last try of the entries held in memory.
    if (fSubmitInProgress) {
        // Blocks until the writing thread is done, so the result read next is the final outcome.
        // This has to stay ahead of the resets below, while fPackageRetry and fUi still exist.
        fSubmitWrite.waitForFinished();
        if (fSubmitWrite.isFinished())
            holdIfKeptNowhere(fSubmitWrite.result());
    }
    fUploadClient.reset();
    fPackageRetry.reset();
    // The handler registered in awakeFromNib holds a bare pointer to this controller, and the
    // notification center is shared. Without the removal, a later notification would call into a
    // destroyed object.
    LocalNotificationCenter::defaultCenter().removeObserver(this);
    // The user interface was built on the window, so it goes first. With a user interface passed
    // in from outside, fWindow is null and the delete below does nothing.
    fUi.reset();
    delete fWindow.data();
}

void NorvaleWindowController::connectWindow()
{
    StationWindow *w = fWindow;
    // Passes the clicked button on as the sender, which lets one handler serve several buttons:
    // both clear buttons lead to handleClearButton and can be told apart by that argument.
    const auto wire = [this](QPushButton *button,
                             void (NorvaleWindowController::*action)(QObject *)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, action] { (this->*action)(button); });
    };
    wire(w->submitButton(), &NorvaleWindowController::handleSubmitButton);
    wire(w->continueWithoutEmailButton(),
         &NorvaleWindowController::handleContinueWithBlankEmailButton);
    wire(w->dontPrintButton(), &NorvaleWindowController::handleDontPrintButton);
    wire(w->cancelButton(), &NorvaleWindowController::handleCancelButton);
    wire(w->clearEmailButton(), &NorvaleWindowController::handleClearButton);
    wire(w->clearConfirmEmailButton(), &NorvaleWindowController::handleClearButton);
    // The folder page's buttons open the file manager and a folder chooser: an operator's, so
    // they ask for the operator PIN first when one is set.
    const auto wireForOperator = [this, w](QPushButton *button, const QString &purpose,
                                           void (NorvaleWindowController::*action)(QObject *)) {
        // The click itself runs nothing but the request; the action runs when OperatorGate calls
        // back. The button may be gone by then, so it is held through a QPointer and the action
        // can receive a null sender.
        connect(button, &QPushButton::clicked, this, [this, w, button, purpose, action] {
            OperatorGate::request(w, purpose,
                                  [this, button = QPointer<QPushButton>(button), action] {
                                      (this->*action)(button);
                                  });
        });
    };
    wireForOperator(w->revealForWebFolderButton(), QStringLiteral("show the folder"),
                    &NorvaleWindowController::revealForWebFolder);
    wireForOperator(w->changeForWebFolderButton(), QStringLiteral("choose the folder"),
                    &NorvaleWindowController::ibClickedOnChangeForWebFolder);
    wire(w->submitButtonForBrindle(), &NorvaleWindowController::handleSubmitButtonForBrindle);
    wire(w->clearCurrentBrindleInfoButton(),
         &NorvaleWindowController::handleClearCurrentBrindleInfoButton);
    wire(w->cancelButtonForBrindle(), &NorvaleWindowController::handleCancelButton);
    // Another person's entries and the shipped pledge texts are the operator's.
    wireForOperator(w->loadPreviousBrindleInfoButton(), QStringLiteral("load the previous entries"),
                    &NorvaleWindowController::handleLoadPreviousBrindleInfoButton);
    wireForOperator(w->resetBrindleTextButton(), QStringLiteral("reset the first pledge text"),
                    &NorvaleWindowController::handleResetBrindleTextButton);
    wireForOperator(w->resetBrindleTextButton2(), QStringLiteral("reset the second pledge text"),
                    &NorvaleWindowController::handleResetBrindleTextButton2);
}

// The last step of both constructors. It expects fUi to be set and runs in a fixed order: settings
// and helpers first, then the form's state, the folder check, the observers, and finally the
// window shown in front with the first retry and the idle timer.
void NorvaleWindowController::awakeFromNib()
{
    diag(QStringLiteral("Inside NorvaleWindowController => awakeFromNib"));
    SettingsStore &store = SettingsStore::standard();
    // Every read of a hand-off's photo, on whatever thread, keeps to the limit of the setting.
    PhotoFile::setMaxBytes(SettingFallbacks::maxPhotoFileSize(store));
    connect(&store, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == sPrefMaxPhotoFileSize)
            PhotoFile::setMaxBytes(SettingFallbacks::maxPhotoFileSize(SettingsStore::standard()));
        // The preferences' box acts at once, not only at the next start.
        else if (key == sPrefEmailWindowHidesOnDeactivate)
            fUi->setHidesOnDeactivate(
                SettingsStore::standard().boolForKey(sPrefEmailWindowHidesOnDeactivate));
    });
    // Created ahead of the folder observer below, because folderSettingsChanged calls retryNow on
    // it without a null check.
    fPackageRetry = std::make_unique<PackageRetry>();
    setUpGuestTurn();

    // Clearing comes before restoreEntryHeldForRestart, since it removes the stored entries and
    // would wipe out what was just restored. showHideFields then finds no customer id, so at this
    // point the mobile field and the submit button are disabled.
    clearAllFields();
    showHideFields();
    restoreEntryHeldForRestart();

    const bool foldersValid = validateAllFolders();
    showTabForFolders(foldersValid);
    // The missing-folder alert and page describe the folder as it is: once a folder reply (the
    // start-up sync, say), the preferences or another program makes it valid, they go.
    connect(&store, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key != sPrefForWebUploadFolder && key != sPrefForWebUploadFolderIsValid &&
            key != sPrefForWebUploadFolderAliasData)
            return;
        // Nothing to do when a check is already queued or when neither the alert nor the folder
        // page is up. Three settings changed in one go therefore lead to one check, not three.
        if (fFolderRecheckQueued || (!fFolderAlertOnShow && !fFolderPageOnShow))
            return;
        // The three settings of a folder change one after the other: looked at once all are in.
        fFolderRecheckQueued = true;
        // A zero delay runs this after control returns to the event loop. The flag is cleared
        // before the check, so a change made during the check can queue another one.
        QTimer::singleShot(0, this, [this] {
            fFolderRecheckQueued = false;
            folderSettingsChanged();
        });
    });
    // A station killed during a submit left its temporary file in the day's folder.
    if (foldersValid)
        PackageWriter::removeTemporariesOfEndedWrites(getDailyFolderPathForForWebUploadFolder());

    LocalNotificationCenter::defaultCenter().addObserver(
        this, QuilMessages::kOpenNewFileNotification,
        [this](QObject *, const QVariant &userInfo) { handleNotification_OpenNewFile(userInfo); });

    if (store.boolForKey(sPrefAutoLaunchChildProcess1))
        launchChildProcess1();

    fUi->setHidesOnDeactivate(store.boolForKey(sPrefEmailWindowHidesOnDeactivate));

    fUi->setLevel(StationWindowUi::Level::ScreenSaver);
    // Status is the level the window keeps from here on. ibClickedOnChangeForWebFolder lowers it
    // to Normal for the folder chooser, and openPanelDidEnd sets it again from the level it is
    // handed.
    fUi->setLevel(StationWindowUi::Level::Status);

    fUi->setMenuBarVisible(false);

    // Whatever window of the station becomes active, a guest can type at once.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Qt reports a null window when the focus leaves the application altogether; that case is
        // skipped, so the form does not reach for the focus while another program has it.
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window)
                handleNSWindowDidBecomeKey(window);
        });
    }

    fUi->moveToMainMonitor();
    fUi->makeKeyAndOrderFront();

    fUploadClient = std::make_unique<UploadController>();

    fPackageRetry->retryNow();
    restartIdleTime();
}

// Tab 0 is the guest form, tab 1 the folder page. The flag set here is what later allows
// folderSettingsChanged to bring the form back; selecting tab 1 without setting it would leave the
// page up after the folder became valid.
void NorvaleWindowController::showTabForFolders(bool foldersValid)
{
    fFolderPageOnShow = !foldersValid;
    if (foldersValid) {
        fUi->selectTab(0);
    } else {
        fUi->beep();
        fUi->beep();
        fUi->selectTab(1);
    }
}

// The window serves the log line alone and may be null. Whichever window became active, the focus
// goes to the form's first field.
void NorvaleWindowController::handleNSWindowDidBecomeKey(const QWindow *window)
{
    diag(QStringLiteral("Inside NorvaleWindowController => handleNSWindowDidBecomeKey: [%1]")
             .arg(window ? window->title() : QString()));
    fUi->focus(StationWindowUi::Field::FirstField);
}

// Without a customer id no entry can be submitted. The state is read from the store at the moment
// of the call, so this has to be called again after the id is set or removed; clearAllFields does
// not do it.
void NorvaleWindowController::showHideFields()
{
    const bool known = !SettingsStore::standard().stringForKey(sPrefCustomerIdKey).isEmpty();
    fUi->setEnabled(StationWindowUi::Control::MobileField, known);
    fUi->setEnabled(StationWindowUi::Control::SubmitButton, known);
}

void NorvaleWindowController::clearAllFields()
{
    diag(QStringLiteral("Inside NorvaleWindowController => clearAllFields"));
    SettingsStore &store = SettingsStore::standard();
    // The keys are removed, not set to the empty text, because the entry rules tell a missing
    // value from an empty one.
    for (const QString &key : {sPrefCustomerIdKey, sPrefEmailStringKey, sPrefConfirmEmailStringKey,
                               sPrefMobileStringKey, sPrefNSImagePathKey})
        store.removeObjectForKey(key);
    // A photo still being decoded belongs to the guest who has just gone.
    ++fIntakeGeneration;
    fUi->setPhoto(QImage());
    store.removeObjectForKey(sPrefOptInValue);
    doClearCurrentBrindleInfo();
    store.synchronizeSoon();
    fUi->clearFieldMarks();
}

bool NorvaleWindowController::validateAllFolders()
{
    const bool valid = validateFolderPrefWithParam(FolderChooser::forWebUploadFolderParameters());
    if (!valid) {
        if (!fUi->isVisible())
            fUi->show();
        // One alert at a time: a second failed check while the alert is up returns false without
        // stacking another. The flag drops when the alert is answered, so the next failed check
        // can raise it again.
        if (!fFolderAlertOnShow) {
            fFolderAlertOnShow = true;
            fUi->showOneStepAlert(kFolderAlertMessage, QStringLiteral("OK"), QString(),
                                  QStringLiteral("Please Point to Valid ForWeb Folder."),
                                  [this](int) { fFolderAlertOnShow = false; });
        }
    }
    return valid;
}

// Leaves the folder page and alert once the folder is valid. It asks validateFolderPrefWithParam
// directly, since validateAllFolders would raise a new alert for a folder that is still invalid.
void NorvaleWindowController::folderSettingsChanged()
{
    if ((!fFolderAlertOnShow && !fFolderPageOnShow) ||
        !validateFolderPrefWithParam(FolderChooser::forWebUploadFolderParameters()))
        return;
    diag(QStringLiteral("The for-web-upload folder is valid now: the form is back"));
    if (fFolderAlertOnShow)
        fUi->withdrawAlert(kFolderAlertMessage);
    // Both flags are cleared here without relying on the withdrawn alert to run its own callback;
    // a flag left set would keep validateAllFolders from alerting when the folder is lost again.
    fFolderAlertOnShow = false;
    fFolderPageOnShow = false;
    fUi->selectTab(0);
    fUi->focus(StationWindowUi::Field::FirstField);
    // Packages that waited for a folder need not wait for the next round.
    fPackageRetry->retryNow();
}

// Moves to the folder page on failure and leaves the tab alone on success; the way back to the
// form is through folderSettingsChanged, openPanelDidEnd or showTabForFolders. The return value is
// true in both cases and does not reflect ok.
bool NorvaleWindowController::showTabForError(bool ok)
{
    if (!ok) {
        fFolderPageOnShow = true;
        fUi->selectTab(1);
    }
    return true;
}

void NorvaleWindowController::revealForWebFolder(QObject *)
{
    QuilExtras::revealItemInFinder(SettingsStore::standard().stringForKey(sPrefForWebUploadFolder));
}

void NorvaleWindowController::ibClickedOnChangeForWebFolder(QObject *sender)
{
    QVariantMap parameters =
        FolderChooser::forWebUploadFolderPanelParameters(this, qobject_cast<QWidget *>(sender));
    // A sender that is no widget, such as a button destroyed while the PIN was being asked for, is
    // replaced by the station window, if there is one.
    if (!qobject_cast<QWidget *>(sender) && fWindow)
        parameters.insert(sPanelSenderKey,
                          QVariant::fromValue(static_cast<QObject *>(fWindow.data())));
    // The chooser has to come above the kiosk window.
    fUi->setLevel(StationWindowUi::Level::Normal);
    doNSOpenPanelWithParameters(parameters);
}

// Lets doOpenPanelDidEnd handle the choice and report the window level to use, then checks the
// folder again. After a cancel or an unusable folder the page stays. The alert's flag is not
// touched, so a queued folderSettingsChanged can still withdraw an alert that is up.
void NorvaleWindowController::openPanelDidEnd(QFileDialog *panel, int returnCode,
                                              const QVariant &contextInfo)
{
    doOpenPanelDidEnd(panel, returnCode, contextInfo, [this](FolderChooser::WindowLevel level) {
        fUi->setLevel(level == FolderChooser::WindowLevel::Normal ? StationWindowUi::Level::Normal
                                                                  : StationWindowUi::Level::Status);
    });
    // Once the operator has chosen a usable folder, the guest form is back.
    if (returnCode == FolderChooser::kReturnCodeOK &&
        validateFolderPrefWithParam(FolderChooser::forWebUploadFolderParameters())) {
        fFolderPageOnShow = false;
        fUi->selectTab(0);
    }
}

// Reports the upload's outcome to the log and changes no state. A missing status reads as the
// empty text; a status that is neither word appears in the first log line alone.
void NorvaleWindowController::didFinishExecuteWithResult(const QVariantMap &result)
{
    const QString status = result.value(QStringLiteral("status")).toString();
    diag(QStringLiteral("Inside NorvaleWindowController => didFinishExecuteWithResult: NSError "
                        "[%1] status [%2] message [%3]")
             .arg(QuilMessages::describeValue(result.value(QStringLiteral("NSError"))), status,
                  QuilMessages::describeValue(result.value(QStringLiteral("message")))));
    if (QuilMessages::sameWord(status, QStringLiteral("ok")))
        diag(QStringLiteral("didFinishExecuteWithResult: upload OK"));
    else if (QuilMessages::sameWord(status, QStringLiteral("error")))
        diagError(QStringLiteral("didFinishExecuteWithResult: upload ERROR"));
}

bool NorvaleWindowController::processResponseFromScript(const QVariant &response)
{
    diag(QStringLiteral("Inside NorvaleWindowController => processResponseFromScript: %1")
             .arg(QuilMessages::describeValue(response)));
    return true;
}

// The form without a field: closing the alert runs no callback, so the focus is not moved to any
// entry.
void NorvaleWindowController::alert(const QString &message, const QString &informativeText)
{
    fUi->showOneStepAlert(message, QStringLiteral("OK"), QString(), informativeText, {});
}

// Marks the field with its hint before the alert appears; the three-argument alert then puts the
// focus on that same field when it is closed. clearAllFields takes such marks away.
void NorvaleWindowController::refuse(const QString &message, const QString &informativeText,
                                     StationWindowUi::Field concerned, const QString &hint)
{
    fUi->markField(concerned, hint);
    alert(message, informativeText, concerned);
}

void NorvaleWindowController::alert(const QString &message, const QString &informativeText,
                                    StationWindowUi::Field concerned)
{
    // The callback runs when the alert is answered, possibly after this controller has been
    // destroyed; the QPointer is null then and the focus step is skipped. Which button was pressed
    // makes no difference.
    fUi->showOneStepAlert(message, QStringLiteral("OK"), QString(), informativeText,
                          [self = QPointer<NorvaleWindowController>(this), concerned](int) {
                              if (self)
                                  self->fUi->focus(concerned);
                          });
}
