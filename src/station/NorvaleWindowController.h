#pragma once

#include "package/PackageWriter.h"
#include "station/StationWindowUi.h"

#include <QFileDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DistributedNotificationCenter;
class PackageRetry;
class PreparedPhoto;
class QWidget;
class QWindow;
#include "station/StationWindow.h"
#include "upload/UploadController.h"

// The controller of the station's kiosk window: photo intake, the form's state in the settings
// store, the entry checks, the submit flows and the answer to the capture application. It never
// reads a control: every entry control edits its settings value, and the logic works on those.
class NorvaleWindowController : public QObject, public UploadControllerOwner
{
    Q_OBJECT

public:
    // Loads the window "NewMainWindow" and sets it up. center: where the answer is posted (the
    // process's default centre when null).
    explicit NorvaleWindowController(DistributedNotificationCenter *center = nullptr,
                                     QObject *parent = nullptr);
    // The same over another implementation of the window's operations (ownership taken).
    NorvaleWindowController(std::unique_ptr<StationWindowUi> ui,
                            DistributedNotificationCenter *center, QObject *parent = nullptr);
    ~NorvaleWindowController() override;

    StationWindowUi &ui() const { return *fUi; }
    // The entry journal and the packages waiting to be written.
    PackageRetry &packageRetry() const { return *fPackageRetry; }
    // The station window, or null over another implementation.
    StationWindow *window() const { return fWindow; }
    // The upload client made at set-up; it has no owner and is never started by the station.
    UploadController *fUploadController() const { return fUploadClient.get(); }
    void setFUploadController(std::unique_ptr<UploadController> client)
    {
        fUploadClient = std::move(client);
    }

    // ---- Set-up, intake, form state
    void awakeFromNib();
    void handleNotification_OpenNewFile(const QVariant &userInfo);
    void handleNSWindowDidBecomeKey(const QWindow *window);
    void showHideFields();
    void clearAllFields();
    bool validateAllFolders();
    bool showTabForError(bool ok);
    void revealForWebFolder(QObject *sender);
    void ibClickedOnChangeForWebFolder(QObject *sender);
    void openPanelDidEnd(QFileDialog *panel, int returnCode, const QVariant &contextInfo);
    // Logs the upload result's "NSError", "status" and "message"; touches no control, so it may
    // run on the upload client's worker thread.
    void didFinishExecuteWithResult(const QVariantMap &result) override;
    bool processResponseFromScript(const QVariant &response);

    // ---- Entry checks
    // The region "prefMobileRegion" names; one the station does not know is the US (the window
    // says so in a diagnostic line when the setting is read).
    static QString mobileRegion();
    bool validateMobileNumber(const QString &text);
    bool validateEmailAddress(const QString &text);
    bool validateMobilePhoneEntry();
    bool validateEmailEntry();
    bool confirmEmailArrays();
    bool validateBrindleFields();

    // ---- Submit and the other buttons of the form
    // True from the moment a submit hands its package to the writer (on a worker) until the
    // guest's turn has ended; the form takes no input meanwhile.
    bool submitInProgress() const { return fSubmitInProgress; }
    void handleSubmitButton(QObject *sender);
    void myAlertDidEnd(int returnCode);
    void handleContinueWithBlankEmailButton(QObject *sender);
    void handleDontPrintButton(QObject *sender);
    void handleCancelButton(QObject *sender);
    // The sender's integer dynamic property "tag" picks the field: 1 e-mail, 2 confirmation.
    void handleClearButton(QObject *sender);
    void handleHideApp(const QVariant &sender);
    void handleHideApp2(const QVariant &sender);
    void setEditableTextFieldsForIndexKey(const QString &indexKey, const QString &formattedTextKey,
                                          QVariantMap &info);

    // ---- The pledge form
    void handleSubmitButtonForBrindle(QObject *sender);
    void handleLoadPreviousBrindleInfoButton(QObject *sender);
    void handleClearCurrentBrindleInfoButton(QObject *sender);
    void handleResetBrindleTextButton(QObject *sender);
    void handleResetBrindleTextButton2(QObject *sender);
    // The callback of the pledge form's confirmation alerts: contextInfo is the dictionary the
    // alert was shown with ("sender", and "setValue" for a reset); return code 0 acts.
    void alertDidEnd(int returnCode, const QVariant &contextInfo);
    void doLoadPreviousBrindleInfo();
    void doClearCurrentBrindleInfo();
    void doSavePreviousBrindleInfo();

    // ---- Companion launch and restart
    // Starts the application of an application description directly; true when it runs.
    bool launchChildProcess(const QVariantMap &description);
    // The description of the last launchChildProcess, with its process number.
    QVariantMap launchedChildProcess() const { return fLaunchedChildProcess; }
    // Starts the companion named by "prefChildProcess1Name" beside the station.
    void launchChildProcess1();
    // Restarts the station; the guest's entry in progress comes back in the new one.
    void relaunchApp(QObject *sender);

    // Test seam: how a photo is decoded for the view (on a worker thread). Empty: PhotoLoader.
    using PhotoDecoder = std::function<QImage(const QString &path, const QSize &box)>;
    void setPhotoDecoderForTesting(PhotoDecoder decoder);
    // Test seam: whether the package's picture of the photo on show is still being prepared.
    bool packagePreparationRunning() const
    {
        return fPreparation.isValid() && !fPreparation.isFinished();
    }
    // ---- The guest's turn: the sent confirmation and the idle reset
    // Whether the confirmation that the entry went out (or could be kept nowhere) is on show.
    bool sentConfirmationOnShow() const { return fConfirmationOnShow; }
    // Whether "Still there?" is on show, and the seconds its countdown has left.
    bool idlePromptOnShow() const { return fIdleSecondsLeft > 0; }
    int idleSecondsLeft() const { return fIdleSecondsLeft; }
    // Whether any field of the guest's form holds text (white space aside).
    static bool formHoldsText();
    // The seconds of the countdown of "Still there?".
    static constexpr int kIdleCountdownSeconds = 10;
    // Test seam: how long a second of the guest's turn (the confirmation, the idle time and its
    // countdown) lasts.
    void setSecondForTesting(std::chrono::milliseconds second) { fSecond = second; }

    // Test seam: runs on the worker of a submit's package write, before the write.
    void setSubmitWriteHookForTesting(std::function<void()> hook)
    {
        fSubmitWriteHook = std::move(hook);
    }

signals:
    // A photo decode ended: shown is false when a newer hand-off came first or the file gave no
    // picture.
    void photoIntakeFinished(const QString &path, bool shown);
    // A submit's package was written, kept to wait or held in memory, and the guest's turn that
    // followed has ended (the answer, then the hide or the page that says why not, the clear).
    void submitFinished();

private:
    void connectWindow();
    // Tab 0 when the folders are usable; otherwise two beeps and tab 1.
    void showTabForFolders(bool foldersValid);
    // After a change of the for-web-upload folder's settings: when the folder is valid now, the
    // missing-folder alert is withdrawn and the form is back.
    void folderSettingsChanged();
    // Where the intake starts work on a newly handed-off photo.
    void startPhotoIntake(const QString &path);
    // Decodes path for the view on a worker and shows it when it is still the latest hand-off.
    void decodeForIntake(const QString &path, quint64 generation);
    // Makes the package's picture of the photo on show on a worker, so that a submit only
    // encodes, embeds and writes it.
    void startPackagePreparation(const QString &path);
    // What became of a submit's package.
    struct PackageOutcome
    {
        // The writer was asked (the upload action wants a package and allows this one).
        bool attempted = false;
        bool written = false;
        // Kept nowhere, so held in memory (PackageRetry::holdUnsaved).
        bool held = false;
        // Whether the entry went out at all: false when there was nothing to make a package
        // of (no information from the capture application), so no confirmation is shown.
        bool sent = true;
    };
    // What the worker of a submit's write hands back.
    struct SubmitWrite
    {
        PackageWriter writer;
        bool written = false;
        // Written, or kept to wait.
        bool safe = false;
    };
    // Where the submit hands the package to the writer: on a worker, with the form locked; then
    // runs on the main thread once the package is written, kept or held.
    void writePackage(const QVariantMap &package, std::function<void(const PackageOutcome &)> then);
    // Writes the package of a checked entry as the upload action "prefCustomFuseAction" asks,
    // then runs then (at once when no package is to be written).
    void writePackageForFuseAction(const std::optional<QString> &email, const QVariantMap &info,
                                   const std::optional<QString> &mobile,
                                   std::function<void(const PackageOutcome &)> then);
    // The end of a guest's turn once its package is written, kept or held: the answer, the
    // confirmation, the hide and clearForm; or, when the for-web-upload folder is gone or the
    // entry could be kept nowhere, the answer and clearForm with the station staying on screen to
    // say so.
    void endTurnAfterPackage(const PackageOutcome &outcome, const std::function<void()> &clearForm);
    // The end of a turn whose entry went out: the answer, then "prefThankYouSeconds" of the
    // confirmation with the photo and the addresses before the hide, or the hide at once; the
    // form is cleared (clearForm) before the confirmation shows, so the next hand-off finds it
    // empty. then runs once the confirmation has ended, instead of the hide when given.
    void endTurnSent(const std::function<void()> &clearForm, std::function<void()> then = {});
    // Ends the confirmation on show: hides the station when hide says so, or runs what was to
    // follow it.
    void endSentConfirmation(bool hide);
    // Where the confirmation says the photo goes: the addresses of the e-mail setting, or else
    // the mobile number.
    static QStringList confirmationAddresses();
    // Sets up the idle watch and the confirmation's timer (once, at set-up).
    void setUpGuestTurn();
    // Starts the idle time again from now (stopped while the station is hidden or it is off).
    void restartIdleTime();
    void idleTimeUp();
    void idleTick();
    void closeIdlePrompt();
    // The fields cleared as clearAllFields() clears them, the photo and its hand-off kept.
    void clearFieldsKeepingPhoto();
    // An ending that throws the guest's entry away: asked first when a field holds text (the
    // default answer keeps it), at once otherwise.
    void askBeforeThrowingAway(const QString &informativeText, std::function<void()> action);
    void continueWithoutEmail();
    void dontPrint();
    void cancelTurn();
    // Builds and posts the answer to the capture application (handleHideApp2 without the hide).
    void postAnswer(const QVariant &sender);
    // Holds the entry of a finished write in memory when it was kept nowhere; true when it did.
    bool holdIfKeptNowhere(const SubmitWrite &done);
    // True (with a diagnostic line) while a submit writes its package: action must wait.
    bool refusedWhileSubmitting(const char *action) const;
    // The rest of a submit once the entry passed its checks.
    void submitCheckedEntry(bool mobileGiven);
    void submitCheckedBrindleEntry(bool hasMobile);
    // Typo rescue: asks the guest about each address from index from on whose domain looks
    // mistyped, one after the other, then calls done with the addresses as answered. With
    // "prefTypoRescue" off, or nothing to ask, done runs at once with the addresses unchanged.
    void askAboutMistypedAddresses(QStringList addresses, qsizetype from,
                                   std::function<void(const QStringList &)> done);
    // A one-step confirmation whose context travels with the sheet to alertDidEnd.
    void confirmBrindleAction(const QString &message, const QString &informativeText,
                              const QString &action, const QVariantMap &context);
    void alert(const QString &message, const QString &informativeText);
    // An alert about one field: that field has the keyboard once the alert is answered.
    void alert(const QString &message, const QString &informativeText,
               StationWindowUi::Field concerned);
    // The alert of a refused entry: concerned is marked with hint (EntryRules' field hints) and
    // has the keyboard once the alert is answered.
    void refuse(const QString &message, const QString &informativeText,
                StationWindowUi::Field concerned, const QString &hint);
    // A settings value as text: missing when absent or not text (EntryRules::textValue).
    static std::optional<QString> settingText(const QString &key);
    // The entry kept across a restart: put back at set-up when it is recent.
    void restoreEntryHeldForRestart();

    std::unique_ptr<StationWindowUi> fUi;
    QPointer<StationWindow> fWindow;
    DistributedNotificationCenter *fCenter;
    PhotoDecoder fDecoder;
    // Created at the end of the set-up, with no owner; nothing of the station starts it.
    std::unique_ptr<UploadController> fUploadClient;
    quint64 fIntakeGeneration = 0;
    // Decodes for the view at once: a newer photo never waits for a slow one, and a flood of
    // hand-offs keeps no more than this many workers busy.
    static constexpr int kMaxIntakesRunning = 2;
    int fIntakesRunning = 0;
    // The newest photo handed off while both decodes ran.
    struct WaitingIntake
    {
        QString path;
        quint64 generation = 0;
    };
    std::optional<WaitingIntake> fWaitingIntake;
    // The latest generation, for the workers: a decode that has not started when a newer
    // hand-off arrives is skipped, so a flood of hand-offs decodes only the last photo.
    std::shared_ptr<std::atomic<quint64>> fLatestIntake = std::make_shared<std::atomic<quint64>>(0);
    // The preparation for the latest hand-off; not valid before its photo is shown.
    QFuture<std::shared_ptr<const PreparedPhoto>> fPreparation;
    QVariantMap fLaunchedChildProcess;
    std::unique_ptr<PackageRetry> fPackageRetry;
    // True while the missing-folder alert is on show: every hand-off checks the folder, and a
    // flood of them must not pile up one identical sheet each.
    bool fFolderAlertOnShow = false;
    // True while the missing-folder page is the tab on show.
    bool fFolderPageOnShow = false;
    bool fFolderRecheckQueued = false;
    // The package write of the submit in progress.
    QFutureWatcher<SubmitWrite> fSubmitWrite;
    bool fSubmitInProgress = false;
    // The package dictionary of that write, and whether the journal was on for it.
    QVariantMap fSubmitPackage;
    bool fSubmitJournalOn = false;
    std::function<void()> fSubmitWriteHook;
    // The field the last refusal of the pledge form's list was about.
    StationWindowUi::Field fListRefusal = StationWindowUi::Field::EmailEntryField;
    // The guest's turn.
    std::chrono::milliseconds fSecond{1000};
    QTimer fConfirmationTimer;
    bool fConfirmationOnShow = false;
    // What follows the confirmation in place of the hide (the missing-folder page).
    std::function<void()> fAfterConfirmation;
    QTimer fIdleTimer;
    QTimer fIdleTickTimer;
    int fIdleSecondsLeft = 0;
};
