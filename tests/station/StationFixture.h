#pragma once

#include "common/TestSupport.h"
#include "messaging/InProcessNotificationCenter.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"

#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

// Lets every reader of the FIFOs go after a deadline (see TestSupport::FifoWatchdog) and, when it
// ends, waits for the workers: a photo intake or a submit that waits on a FIFO fails its test,
// and never hangs the test program at its exit.
class FifoGuard
{
public:
    explicit FifoGuard(const QStringList &fifos,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : fWatchdog(fifos, timeout)
    {
    }
    ~FifoGuard() { QThreadPool::globalInstance()->waitForDone(); }
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;
    bool released() const { return fWatchdog.released(); }

private:
    TestSupport::FifoWatchdog fWatchdog;
};

// The station window on the offscreen platform with its settings in a fresh folder, the
// in-process bus and a for-web-upload folder; alerts are answered as a guest would, by clicking.
class StationFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    SettingsStore &store();
    // Creates the controller (which sets the window up) and keeps it.
    void launch();
    NorvaleWindowController &controller() { return *fController; }
    StationWindow &window() { return *fController->window(); }

    // What the capture application's hand-off leaves behind, then the local notification.
    void handOff(const QVariant &customerId, const QString &photoPath);
    // Waits until an intake of path has ended (one that ended before the call counts, each
    // ending counts once); true when it showed a picture.
    bool waitForIntake(const QString &path);
    // Launches the station with a photo of customer 47 on show, so the mobile fields are open,
    // and the guest's first field with the keyboard.
    void launchWithPhoto();
    // Taps each named key of the on-screen keyboard as a finger does, with a press and a release
    // on the key.
    void tap(const QStringList &names);

    // The sheet on show, or null.
    QMessageBox *visibleSheet() const;
    // Every "Alert shown:" message text since the last clear.
    QStringList alertsShown() const;
    int beeps() const;
    // The alerts shown since the last clear, the informative text of the one on show (unless
    // informative is null) and the number of beeps.
    void expectAlerts(const QStringList &alerts, const QString &informative, int beepCount);
    void clearDiagnostics() { fDiagnostics.clear(); }
    // Clicks the button titled title on the sheet on show, and waits for a submit it let go on.
    void answerSheet(const QString &title);
    // Waits until a submit that is writing its package (on a worker) has ended the guest's turn;
    // at once when none is.
    void waitForSubmit();

    // Files in the places of the station's state folder and of today's package folder: every
    // write into either fails, also as root.
    static void blockEveryPlaceForTheEntry();

    QString webFolder() const { return fWebFolder; }
    QString tempPath(const QString &name) const { return fDir.filePath(name); }

    // The answers the station posted so far.
    QList<QVariantMap> answers() const;
    // The package files in today's folder.
    QStringList packages() const;

    QTemporaryDir fDir;
    QString fWebFolder;
    InProcessNotificationCenter fCenter;
    DiagnosticCapture fDiagnostics;
    std::unique_ptr<NorvaleWindowController> fController;
    // Every intake ending since launch() not yet waited for: the photo and whether it showed.
    QList<std::pair<QString, bool>> fIntakesEnded;
};
