#pragma once

#include "common/TestSupport.h"
#include "messaging/InProcessNotificationCenter.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"

#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
    // Waits until the intake of path has ended; true when it showed a picture.
    bool waitForIntake(const QString &path);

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
};
