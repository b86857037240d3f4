/*
 * Gives each test its own settings, state folder, upload folder and notification center, and
 * undoes the process-wide changes afterwards. A test starts a controller, hands it a photo through
 * the settings and a notification, and waits until that intake is reported as ended. Taps and
 * sheet answers then go through the real widgets. Results are read back from the diagnostics
 * lines, the posted notifications and the files in the day's folder. The controller has to be
 * launched before anything that reaches into its window.
 */
#include "StationFixture.h"

#include "logging/AppPaths.h"
#include "messaging/QuilMessages.h"
#include "package/PackageFixtures.h"
#include "package/PackageWriter.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/OnScreenKeyboard.h"
#include "station/StationWindow.h"
#include "util/LocalNotificationCenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Where the shared test main put the state folder; a table's rows may set up several times.
const QByteArray &originalStateHome()
{
    // Read once, on the first call, and kept for the rest of the process. That call has to come
    // before the variable is first overwritten.
    static const QByteArray home = qgetenv("XDG_STATE_HOME");
    return home;
}

} // namespace

void StationFixture::SetUp()
{
    // Called for its side effect: it saves the variable before the qputenv below replaces it.
    originalStateHome();
    ASSERT_TRUE(fDir.isValid());
    // The entry journal and the waiting packages of each test are its own.
    qputenv("XDG_STATE_HOME", QFile::encodeName(fDir.filePath(QStringLiteral("state"))));
    // A table's rows each start from settings of their own.
    static int run = 0;
    // The counter runs across tests, giving settings-1.plist, settings-2.plist and so on, so a
    // second set-up in the same folder never opens the file of the first.
    SettingsStore::resetStandardForTesting(
        fDir.filePath(QStringLiteral("settings-%1.plist").arg(++run)));
    FactoryDefaults::setupFactoryDefaults(store());
    ASSERT_FALSE(store().registeredDefaults().isEmpty()) << "factory defaults not found";
    DistributedNotificationCenter::setDefaultCenterForTesting(&fCenter);
    fWebFolder = fDir.filePath(QStringLiteral("ForWeb-%1").arg(run));
    ASSERT_TRUE(QDir().mkpath(fWebFolder));
    store().setObject(fWebFolder, sPrefForWebUploadFolder);
    store().setBool(true, sPrefForWebUploadFolderIsValid);
    // A turn ends by hiding at once, as without the sent confirmation, unless a test shows it.
    store().setInteger(0, sPrefThankYouSeconds);
}

void StationFixture::TearDown()
{
    // Goes first, while the settings, center and state folder it worked with are still in place.
    fController.reset();
    // Sheets and choosers left open by a failed test must not reach the next one.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->deleteLater();
    // deleteLater() only queues the deletion; this carries it out now, without waiting for an
    // event loop to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DistributedNotificationCenter::setDefaultCenterForTesting(nullptr);
    SettingsStore::resetStandardForTesting();
    qputenv("XDG_STATE_HOME", originalStateHome());
}

// Looked up on each call, because SetUp and TearDown replace the standard store and a kept
// reference could go stale.
SettingsStore &StationFixture::store()
{
    return SettingsStore::standard();
}

void StationFixture::launch()
{
    // In a relaunch the new controller is built before the assignment destroys the old one, so
    // both exist for a moment.
    fController = std::make_unique<NorvaleWindowController>(&fCenter);
    fIntakesEnded.clear();
    // Recorded from the start: a superseded intake may end before the test begins to wait.
    QObject::connect(fController.get(), &NorvaleWindowController::photoIntakeFinished,
                     fController.get(), [this](const QString &path, bool shown) {
                         fIntakesEnded.append({path, shown});
                     });
}

// An invalid customer id is left out of the info map altogether. An empty photo path becomes an
// invalid value in the settings and the notification, but stays an empty string in the map.
void StationFixture::handOff(const QVariant &customerId, const QString &photoPath)
{
    store().setObject(customerId, sPrefCustomerIdKey);
    QVariantMap info{{QuilMessages::kSenderApp, QuilMessages::kCaptureApp},
                     {QuilMessages::kImageFilePath, photoPath}};
    if (customerId.isValid())
        info.insert(sPrefCustomerIdKey, customerId);
    store().setObject(info, sPrefInfoFromQuilKey);
    store().setObject(photoPath.isEmpty() ? QVariant() : QVariant(photoPath), sPrefNSImagePathKey);
    // Posted last, so that whoever receives it finds all three settings already written.
    LocalNotificationCenter::defaultCenter().post(QuilMessages::kOpenNewFileNotification, nullptr,
                                                  photoPath.isEmpty() ? QVariant()
                                                                      : QVariant(photoPath));
}

bool StationFixture::waitForIntake(const QString &path)
{
    const auto ended = [&]() -> int {
        for (qsizetype i = 0; i < fIntakesEnded.size(); ++i) {
            if (fIntakesEnded.at(i).first == path)
                return int(i);
        }
        return -1;
    };
    if (!QTest::qWaitFor([&] { return ended() >= 0; }, 10000)) {
        ADD_FAILURE() << "the intake of " << path.toStdString() << " did not end";
        return false;
    }
    // Taking the entry out means a second wait for the same path needs a new ending. Endings of
    // other paths stay listed for later waits. False can also mean the timeout above, which has
    // then recorded a failure.
    return fIntakesEnded.takeAt(ended()).second;
}

void StationFixture::launchWithPhoto()
{
    launch();
    const QString photo = PackageFixtures::writeFixture(
        tempPath(QStringLiteral("IMG_47.jpg")), PackageFixtures::jpegWithOrientation(800, 600, 1));
    handOff(QStringLiteral("47"), photo);
    ASSERT_TRUE(waitForIntake(photo));
    // The focus may come after the intake has ended, so it is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().firstField()->hasFocus(); }, 5000));
}

void StationFixture::tap(const QStringList &names)
{
    for (const QString &name : names) {
        // Found anew for each name, so a key that appears only after an earlier tap can still be
        // pressed.
        QAbstractButton *button = window().onScreenKeyboard()->key(name);
        ASSERT_NE(button, nullptr) << "no key " << name.toStdString() << " on show";
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

QMessageBox *StationFixture::visibleSheet() const
{
    if (!fController || !fController->window())
        return nullptr;
    for (QMessageBox *box : fController->window()->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

QStringList StationFixture::alertsShown() const
{
    QStringList messages;
    const QString mark = QStringLiteral("Alert shown: ");
    for (const QString &line : fDiagnostics.lines()) {
        const qsizetype at = line.indexOf(mark);
        // From "Alert shown: No folder | Details" this keeps "No folder"; text ahead of the mark
        // is skipped.
        if (at >= 0)
            messages.append(line.mid(at + mark.size()).section(QStringLiteral(" | "), 0, 0));
    }
    return messages;
}

int StationFixture::beeps() const
{
    int count = 0;
    for (const QString &line : fDiagnostics.lines())
        count += line.endsWith(QStringLiteral("Alert sound")) ? 1 : 0;
    return count;
}

void StationFixture::expectAlerts(const QStringList &alerts, const QString &informative,
                                  int beepCount)
{
    EXPECT_EQ(alertsShown(), alerts);
    // A null text skips the sheet check, while an empty one that is not null demands a sheet with
    // no informative text.
    if (!informative.isNull()) {
        ASSERT_NE(visibleSheet(), nullptr);
        EXPECT_EQ(visibleSheet()->informativeText(), informative);
    }
    EXPECT_EQ(beeps(), beepCount);
}

void StationFixture::answerSheet(const QString &title)
{
    QMessageBox *box = visibleSheet();
    ASSERT_NE(box, nullptr) << "no sheet on show";
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title) {
            button->click();
            waitForSubmit();
            // Leaves at once, since the click may have closed the sheet whose buttons are being
            // walked.
            return;
        }
    }
    ADD_FAILURE() << "the sheet has no button " << title.toStdString();
}

void StationFixture::waitForSubmit()
{
    if (!fController)
        return;
    if (!QTest::qWaitFor([&] { return !fController->submitInProgress(); }, 20000))
        ADD_FAILURE() << "the submit did not end";
}

void StationFixture::blockEveryPlaceForTheEntry()
{
    const QString state = AppPaths::stateFolder();
    const QString day = getDailyFolderPathForForWebUploadFolder();
    QDir(state).removeRecursively();
    QFile::remove(state);
    QDir(day).removeRecursively();
    // A plain file at each path keeps a folder of that name from being created there.
    ASSERT_TRUE(TestSupport::writeFile(state, "in the way"));
    ASSERT_TRUE(TestSupport::writeFile(day, "in the way"));
}

QList<QVariantMap> StationFixture::answers() const
{
    QList<QVariantMap> found;
    for (const InProcessNotificationCenter::Posted &p : fCenter.posted()) {
        if (p.name == QuilMessages::kAnswerNotification)
            found.append(p.userInfo);
    }
    return found;
}

QStringList StationFixture::packages() const
{
    const QString day = getDailyFolderPathForForWebUploadFolder();
    // QDir takes an empty path as the current directory, so going on would list unrelated
    // pictures.
    if (day.isEmpty())
        return {};
    QStringList files;
    for (const QString &name : QDir(day).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        files.append(day + QLatin1Char('/') + name);
    return files;
}
