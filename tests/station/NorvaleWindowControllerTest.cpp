// The station window as a guest and an operator meet it: set-up, photo intake, the form's
// controls and the folder controls.

#include "StationFixture.h"

#include "package/PackageFixtures.h"
#include "package/PhotoFile.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PhotoView.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <future>
#include <thread>

using namespace PackageFixtures;

namespace {

// The tests write photos to the temp folder, pass them on with handOff() and use waitForIntake()
// to learn whether the named photo came on show. Only then do they look at the view, because
// decoding runs on workers beside the test.
class StationWindowTest : public StationFixture
{
protected:
    // Width and height are those of the upright picture, whatever the tag: a 600 x 400 photo is
    // expected to show as landscape for every tag from 1 to 8, the quarter turns included.
    QString photo(const QString &name, int width, int height, std::optional<int> tag)
    {
        return writeFixture(tempPath(name), jpegWithOrientation(width, height, tag));
    }
    // This is the decoded pixmap the view holds, not what it paints. Its size depends on the
    // decode, so the tests compare its width with its height or with a bound, never with the
    // photo's own pixel size.
    QImage shownImage() { return window().photoView()->pixmap().toImage(); }
};

} // namespace

TEST_F(StationWindowTest, SetUpClearsTheFormAndShowsTheKioskWindowInFront)
{
    // What an earlier guest left behind has to be in the store before launch(), or the checks for
    // cleared settings would have nothing to prove.
    store().setObject(QStringLiteral("last@example.com"), sPrefEmailStringKey);
    store().setObject(QStringLiteral("5551234567"), sPrefMobileStringKey);
    store().setObject(QStringLiteral("47"), sPrefCustomerIdKey);
    store().setObject(QStringLiteral("/tmp/old.jpg"), sPrefNSImagePathKey);
    store().setBool(true, sPrefOptInValue);
    store().setObject(QStringLiteral("Rex"), sPrefOwnersNameStringKey);
    launch();

    // Clearing has two outcomes. These text settings are expected to hold an empty text
    // afterwards, while those in the next loop must have no value at all.
    for (const QString &key :
         {sPrefEmailStringKey, sPrefConfirmEmailStringKey, sPrefOwnersNameStringKey,
          sPrefOwnershipTypeStringKey, sPrefOwnershipLengthStringKey, sPrefOwnersPledgeStringKey}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(store().objectForKey(key), QVariant(QString()));
    }
    for (const QString &key :
         {sPrefMobileStringKey, sPrefCustomerIdKey, sPrefNSImagePathKey, sPrefOptInValue}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(store().objectForKey(key).isValid());
    }
    // Both controls wait for a customer identifier, and set-up has just removed the stored 47.
    EXPECT_FALSE(window().submitButton()->isEnabled());
    EXPECT_FALSE(window().mobileField()->isEnabled());
    EXPECT_EQ(window().tabView()->currentIndex(), 0);
    EXPECT_TRUE(alertsShown().isEmpty());
    EXPECT_EQ(beeps(), 0);

    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quil-RizudEzivi"));
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The platform may settle the shown window's geometry a moment after show().
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The wait gives the window up to five seconds to settle. The comparison after it repeats the
    // condition so that a failure prints both rectangles instead of just "false".
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().geometry() == screen; }, 5000));
    EXPECT_EQ(window().geometry(), screen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
}

TEST_F(StationWindowTest, AMissingFolderAtSetUpBeepsTwiceAndShowsTheFolderPage)
{
    struct Case
    {
        const char *name;
        QVariant path;
    };
    // The two cases reach the same alert by different ways: one has no path in the settings, the
    // other names a folder under the temp path that is never created.
    const Case cases[] = {{"no folder set", QVariant()},
                          {"folder gone", tempPath(QStringLiteral("gone"))}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is changed before launch() because the folder check under test is the one
        // made during set-up.
        store().setObject(c.path, sPrefForWebUploadFolder);
        clearDiagnostics();
        launch();
        EXPECT_EQ(beeps(), 2);
        EXPECT_EQ(window().tabView()->currentIndex(), 1);
        EXPECT_EQ(alertsShown(),
                  QStringList{QStringLiteral("ALERT - Missing Required Folder(s).")});
        QMessageBox *sheet = visibleSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("ALERT - Missing Required Folder(s)."));
        EXPECT_EQ(sheet->informativeText(), QStringLiteral("Please Point to Valid ForWeb Folder."));
        // The alert is a child widget inside the station window, not a top-level window, so
        // window() climbs from it to the station window itself.
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->window(), &window());
        answerSheet(QStringLiteral("OK"));
        // Each case needs a set-up of its own, so the controller of this round is dropped before
        // the next launch().
        fController.reset();
    }
}

TEST_F(StationWindowTest, TheCustomerIdentifierEnablesTheMobileFieldAndSubmit)
{
    launch();
    struct Case
    {
        const char *name;
        QVariant customerId;
        bool enabled;
    };
    // All cases run on one station and each starts from the state the one before it left. The
    // first has to enable the controls, the second to disable them again, and the last shows that
    // they recover after an identifier was missing.
    const Case cases[] = {{"known", QStringLiteral("47"), true},
                          {"empty text", QString(QLatin1String("")), false},
                          {"missing", QVariant(), false},
                          {"known again", QStringLiteral("48"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        handOff(c.customerId, QString());
        EXPECT_EQ(window().submitButton()->isEnabled(), c.enabled);
        EXPECT_EQ(window().mobileField()->isEnabled(), c.enabled);
    }
}

TEST_F(StationWindowTest, EveryOrientationIsShownUpright)
{
    launch();
    // The EXIF orientation tag has eight values, and 5 to 8 include a quarter turn that swaps
    // width and height. As every fixture is landscape once upright, a turn that was left out shows
    // up as width below height, and a wrong turn or mirroring is left to looksUpright().
    for (int tag = 1; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        const QString path = photo(QStringLiteral("tag%1.jpg").arg(tag), 600, 400, tag);
        handOff(QStringLiteral("47"), path);
        ASSERT_TRUE(waitForIntake(path));
        const QImage shown = shownImage();
        EXPECT_GT(shown.width(), shown.height());
        EXPECT_TRUE(looksUpright(shown));
        EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), path);
    }
    // A format other than JPEG goes the same way.
    const QString png =
        writeFixture(tempPath(QStringLiteral("tag6.png")), pngWithOrientation(600, 400, 6));
    handOff(QStringLiteral("47"), png);
    ASSERT_TRUE(waitForIntake(png));
    EXPECT_TRUE(looksUpright(shownImage()));
    EXPECT_GT(shownImage().width(), shownImage().height());
}

TEST_F(StationWindowTest, APortraitPhotoFillsTheViewUprightAndScaledToFit)
{
    launch();
    const QString path = photo(QStringLiteral("portrait.jpg"), 3000, 4000, 6);
    handOff(QStringLiteral("47"), path);
    ASSERT_TRUE(waitForIntake(path));
    // What the guest sees: the view painted on screen.
    const QImage painted = window().photoView()->grab().toImage();
    const QRect photoRect = window().photoView()->photoRect();
    ASSERT_FALSE(photoRect.isEmpty());
    // 3000 / 4000 is 0.75. The tolerance allows for rounding to whole pixels: a rectangle of 451 x
    // 600 gives about 0.752 and still passes.
    EXPECT_NEAR(double(photoRect.width()) / photoRect.height(), 0.75, 0.01);
    EXPECT_TRUE(photoRect.height() == window().photoView()->height() ||
                photoRect.width() == window().photoView()->width());
    EXPECT_TRUE(looksUpright(painted.copy(photoRect)));
    // Decoded at about the view's size, not at the camera's.
    EXPECT_LE(shownImage().height(),
              2 * window().photoView()->height() * window().photoView()->devicePixelRatio());
}

TEST_F(StationWindowTest, AHandOffWithoutAPathKeepsThePhotoOnShow)
{
    launch();
    const QString path = photo(QStringLiteral("first.jpg"), 600, 400, 1);
    handOff(QStringLiteral("47"), path);
    ASSERT_TRUE(waitForIntake(path));
    // Setting and view part ways here: the path setting loses its value, while the photo of the
    // earlier hand-off stays visible and the new identifier keeps Submit enabled.
    handOff(QStringLiteral("48"), QString());
    EXPECT_FALSE(store().objectForKey(sPrefNSImagePathKey).isValid());
    EXPECT_TRUE(looksUpright(shownImage()));
    EXPECT_TRUE(window().submitButton()->isEnabled());
}

TEST_F(StationWindowTest, APhotoThatCannotBeShownLeavesTheViewEmptyAndTheFormWorking)
{
    // A JPEG header that claims 20000 x 20000 pixels, above the writer's limit.
    QByteArray huge = jpegWithOrientation(64, 48, std::nullopt);
    // FF C0 is the JPEG marker that starts the baseline frame header, which holds the picture's
    // dimensions. indexOf() returns -1 when it finds nothing, so the assertion below keeps the
    // loop from writing at a wrong place.
    const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // After the two marker bytes come two of length and one of precision, so the height starts at
    // offset 5 and the width at 7. Both are big-endian: 0x4E20 is 78 * 256 + 32 = 20000. Only the
    // header changes, so the file itself stays small.
    for (int i : {5, 7}) {
        huge[sof + i] = char(0x4E);
        huge[sof + i + 1] = char(0x20);
    }
    struct Case
    {
        const char *name;
        QString path;
    };
    const Case cases[] = {
        {"no image", writeFixture(tempPath(QStringLiteral("noise.jpg")), randomBytes(4096))},
        {"missing file", tempPath(QStringLiteral("missing.jpg"))},
        {"truncated", writeFixture(tempPath(QStringLiteral("cut.jpg")),
                                   jpegWithOrientation(600, 400, 1).left(900))},
        {"above the pixel limit", writeFixture(tempPath(QStringLiteral("huge.jpg")), huge)},
    };
    launch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A good photo goes on show first in every round. Without it the view could be empty
        // simply because nothing had ever filled it, and the null pixmap below would prove
        // nothing.
        const QString good = photo(QStringLiteral("good.jpg"), 600, 400, 1);
        handOff(QStringLiteral("47"), good);
        ASSERT_TRUE(waitForIntake(good));
        handOff(QStringLiteral("48"), c.path);
        EXPECT_FALSE(waitForIntake(c.path));
        EXPECT_TRUE(window().photoView()->pixmap().isNull());
        EXPECT_TRUE(window().submitButton()->isEnabled());
        // The setting keeps the path as it was handed off even though no photo came of it. Only
        // the view is emptied.
        EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), c.path);
    }
}

// A hand-off may name anything: what is not a regular file within the photo size limit is
// refused unread, with its reason; the view stays empty and the form works.
TEST_F(StationWindowTest, APathThatIsNoRegularFileWithinTheSizeLimitIsNotShown)
{
    // The limit in force is read here, before the next line stores the small one. Swapping the two
    // lines could hand over the test's limit in place of the earlier one.
    const PhotoSizeLimit restored(PhotoFile::maxBytes());
    store().setInteger(kHostilePhotoLimit, sPrefMaxPhotoFileSize);
    QStringList fifos;
    // The call also fills the list of FIFOs among the cases, so it has to come before the guard
    // that receives that list.
    const std::vector<HostilePhoto> cases =
        hostilePhotos(tempPath(QStringLiteral("hostile")), &fifos);
    // With an empty list the loop below would not run once and the test would pass without
    // checking anything.
    ASSERT_FALSE(cases.empty());
    const FifoGuard guard(fifos);
    launch();
    for (const HostilePhoto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString good = photo(QStringLiteral("good.jpg"), 600, 400, 1);
        handOff(QStringLiteral("47"), good);
        ASSERT_TRUE(waitForIntake(good));
        // Cleared after the good photo and before the refused one, so the line looked for below
        // can only come from this hand-off.
        clearDiagnostics();
        handOff(QStringLiteral("48"), c.path);
        EXPECT_FALSE(waitForIntake(c.path));
        EXPECT_TRUE(fDiagnostics.contains(
            QStringLiteral("PhotoLoader: [%1] not shown: %2").arg(c.path, QLatin1String(c.why))))
            << fDiagnostics.lines().join('\n').toStdString();
        EXPECT_TRUE(window().photoView()->pixmap().isNull());
        EXPECT_TRUE(window().submitButton()->isEnabled());
    }
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. This check
    // comes after the loop so that it covers every case, including one whose decode was held up
    // but still ended without a photo.
    EXPECT_FALSE(guard.released()) << "a decode waited on a FIFO";
}

// Each hand-off of a FIFO takes a worker for no longer than a look at it: two of them, each
// decoding in turn, leave both workers free for the guests after them. Nobody writes the FIFOs
// until the photos after them had time to show, so a decode that waits on one holds its worker
// up to then.
TEST_F(StationWindowTest, TwoFifoHandOffsNeverHoldUpThePhotosAfterThem)
{
    const QStringList fifos{tempPath(QStringLiteral("one.jpg")),
                            tempPath(QStringLiteral("two.jpg"))};
    for (const QString &fifo : fifos)
        ASSERT_TRUE(TestSupport::makeFifo(fifo));
    // The delay has to be longer than the waits in this test. If the FIFOs were written to
    // earlier, a blocked worker would come free in time and the photos after it would show as if
    // nothing had held them up.
    const FifoGuard guard(fifos, std::chrono::seconds(45));
    launch();
    for (const QString &fifo : fifos) {
        handOff(QStringLiteral("47"), fifo);
        EXPECT_FALSE(waitForIntake(fifo));
    }
    const QString next = photo(QStringLiteral("next.jpg"), 600, 400, 6);
    handOff(QStringLiteral("48"), next);
    EXPECT_TRUE(waitForIntake(next));
    EXPECT_TRUE(looksUpright(shownImage()));
    // The photo before is landscape and this one portrait, so width below height shows that it
    // really replaced the other.
    const QString last = photo(QStringLiteral("last.jpg"), 400, 600, 1);
    handOff(QStringLiteral("49"), last);
    EXPECT_TRUE(waitForIntake(last));
    EXPECT_LT(shownImage().width(), shownImage().height());
    EXPECT_FALSE(guard.released()) << "a decode waited on a FIFO";
}

// The running station follows "prefMaxPhotoFileSize": a photo just over it is refused, one at it
// shown; without a value of its own the factory's 200 MB count.
TEST_F(StationWindowTest, ThePhotoSizeLimitFollowsItsSetting)
{
    const PhotoSizeLimit restored(PhotoFile::maxBytes());
    launch();
    const QString path = photoOfSize(tempPath(QStringLiteral("300k.jpg")), 300000);
    ASSERT_FALSE(path.isEmpty());
    struct Step
    {
        const char *name;
        QVariant setting; // invalid: removed
        bool shown;
    };
    // The outcomes alternate, so no step can pass on the result of the one before. The limit
    // itself is still allowed: the 300000 bytes are refused at 299999 and shown at 300000. The
    // same station runs through all steps, with no new launch between them.
    const Step steps[] = {
        {"one byte under the photo", qlonglong(299999), false},
        {"the photo's size", qlonglong(300000), true},
        {"half of it", qlonglong(150000), false},
        {"the factory value", QVariant(), true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        store().setObject(step.setting, sPrefMaxPhotoFileSize);
        // A refusal names the file's size. Without clearing, the "(300000 bytes)" of the first
        // step would still be there in the second, where the photo is shown and the text must be
        // absent.
        clearDiagnostics();
        handOff(QStringLiteral("47"), path);
        EXPECT_EQ(waitForIntake(path), step.shown);
        EXPECT_EQ(fDiagnostics.contains(QStringLiteral("(300000 bytes)")), !step.shown)
            << fDiagnostics.lines().join('\n').toStdString();
    }
}

TEST_F(StationWindowTest, ANewerHandOffWinsOverASlowDecode)
{
    launch();
    // The promise is a gate the test opens by hand. The decoder's lambda captures its future by
    // value and may itself be copied, which a shared_future allows and a plain future does not.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const QString slow = photo(QStringLiteral("slow.jpg"), 600, 400, 1);
    const QString quick = photo(QStringLiteral("quick.jpg"), 400, 600, 1);
    // Only the first photo waits at the gate, so the second is certain to finish first, with no
    // reliance on timing. Should the assertion below end the test early, the promise's destructor
    // makes the future ready and the waiting decode goes on.
    controller().setPhotoDecoderForTesting([=](const QString &path, const QSize &) {
        if (path == slow)
            released.wait();
        return QImage(path);
    });
    handOff(QStringLiteral("47"), slow);
    handOff(QStringLiteral("48"), quick);
    ASSERT_TRUE(waitForIntake(quick));
    // The gate opens only after the newer photo is on show. The old decode then really finishes
    // late, and its result has to be discarded.
    release.set_value();
    EXPECT_FALSE(waitForIntake(slow));
    // The later photo (portrait) stays on show.
    EXPECT_LT(shownImage().width(), shownImage().height());
}

TEST_F(StationWindowTest, ClearingTheFormEmptiesThePhotoAndDropsADecodeInFlight)
{
    launch();
    const QString path = photo(QStringLiteral("shown.jpg"), 600, 400, 1);
    handOff(QStringLiteral("47"), path);
    ASSERT_TRUE(waitForIntake(path));
    store().setObject(QStringLiteral("5551234567"), sPrefMobileStringKey);
    store().setBool(true, sPrefOptInValue);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This decoder holds back every photo, so it is installed only after the first one is on show.
    // Any earlier and that photo would wait for a gate that opens much later.
    controller().setPhotoDecoderForTesting([=](const QString &p, const QSize &) {
        released.wait();
        return QImage(p);
    });
    const QString late = photo(QStringLiteral("late.jpg"), 600, 400, 1);
    handOff(QStringLiteral("48"), late);
    // The form is cleared while the decode of the second photo is still held at the gate. Opening
    // the gate afterwards delivers a result nobody wants any more, which must not fill the emptied
    // view.
    controller().clearAllFields();
    release.set_value();
    EXPECT_FALSE(waitForIntake(late));
    EXPECT_TRUE(window().photoView()->pixmap().isNull());
    EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
    EXPECT_EQ(store().objectForKey(sPrefConfirmEmailStringKey), QVariant(QString()));
    EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
    EXPECT_FALSE(store().objectForKey(sPrefOptInValue).isValid());
    EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
    EXPECT_FALSE(store().objectForKey(sPrefNSImagePathKey).isValid());
}

TEST_F(StationWindowTest, AFolderMissingAtIntakeShowsTheFolderPageAndStillThePhoto)
{
    launch();
    // The folder is removed after launch(), so set-up found it in place and the alert below comes
    // from the check made at intake.
    ASSERT_TRUE(QDir(webFolder()).removeRecursively());
    clearDiagnostics();
    const QString path = photo(QStringLiteral("p.jpg"), 600, 400, 1);
    handOff(QStringLiteral("47"), path);
    EXPECT_EQ(beeps(), 2);
    EXPECT_EQ(window().tabView()->currentIndex(), 1);
    EXPECT_EQ(alertsShown(), QStringList{QStringLiteral("ALERT - Missing Required Folder(s).")});
    // The alert is still unanswered at this point, which shows that the open sheet does not stop
    // the photo from being decoded and shown.
    EXPECT_TRUE(waitForIntake(path));
    answerSheet(QStringLiteral("OK"));

    // Back with the folder: the form again.
    ASSERT_TRUE(QDir().mkpath(webFolder()));
    // Only the directory was recreated and the setting was left alone. The next hand-off checks
    // the folder again and brings the form page back.
    handOff(QStringLiteral("48"), path);
    EXPECT_EQ(window().tabView()->currentIndex(), 0);
}

TEST_F(StationWindowTest, TheFolderChooserStoresAChosenFolderAndKeepsTheSettingsOnCancel)
{
    // Without a folder the station starts on the folder page with its alert open, which is why the
    // sheet is answered before the chooser is used.
    store().removeObjectForKey(sPrefForWebUploadFolder);
    launch();
    answerSheet(QStringLiteral("OK"));
    const QString chosen = tempPath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    struct Case
    {
        const char *name;
        bool accept;
    };
    // Cancelling has to come first: it expects the folder still unset and the folder page still in
    // front, and neither would hold once a folder had been chosen.
    for (const Case &c : {Case{"cancelled", false}, Case{"chosen", true}}) {
        SCOPED_TRACE(c.name);
        window().changeForWebFolderButton()->click();
        QFileDialog *chooser = window().findChild<QFileDialog *>(QStringLiteral("folderChooser"));
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return chooser->isVisible(); }, 5000));
        // Lowered so that the chooser comes above it.
        EXPECT_FALSE(window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        if (c.accept) {
            chooser->selectFile(chosen);
            // QFileDialog declares accept() as protected, while in QDialog it is a public slot.
            // The call goes through the base class for access, and being virtual it still runs the
            // file dialog's own version.
            static_cast<QDialog *>(chooser)->accept();
        } else {
            chooser->reject();
        }
        EXPECT_TRUE(window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window().tabView()->currentIndex(), c.accept ? 0 : 1);
        if (c.accept) {
            EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), chosen);
            EXPECT_TRUE(store().boolForKey(sPrefForWebUploadFolderIsValid));
            EXPECT_FALSE(store().dataForKey(sPrefForWebUploadFolderAliasData).isEmpty());
        } else {
            EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
        }
        // Objects given to deleteLater() are not removed until their deferred delete event is
        // handled. Sending those events now keeps findChild() in the next round from meeting the
        // old chooser under the same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(StationWindowTest, EveryEntryControlEditsItsSetting)
{
    store().setBool(true, sPrefShowOptInCheckbox);
    launch();
    // The identifier enables the mobile field, and a disabled field would ignore the keys typed
    // below.
    handOff(QStringLiteral("47"), QString());
    struct Case
    {
        QLineEdit *field;
        QString key;
    };
    const Case cases[] = {{window().emailField(), sPrefEmailStringKey},
                          {window().confirmEmailField(), sPrefConfirmEmailStringKey},
                          {window().mobileField(), sPrefMobileStringKey}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The binding is checked in both directions: typed keys must reach the setting, then a
        // value stored directly must appear in the field. The form was cleared at launch, so the
        // setting holds exactly the three characters typed.
        QTest::keyClicks(c.field, QStringLiteral("a1@"));
        EXPECT_EQ(store().stringForKey(c.key), QStringLiteral("a1@"));
        store().setObject(QStringLiteral("from the store"), c.key);
        EXPECT_EQ(c.field->text(), QStringLiteral("from the store"));
    }
    // A QCheckBox reacts only to clicks on its box or label. When the widget is wider than those,
    // its centre may be blank, so the click goes 20 pixels from the left edge at half height.
    QTest::mouseClick(window().optInCheckBox(), Qt::LeftButton, {},
                      QPoint(20, window().optInCheckBox()->height() / 2));
    EXPECT_TRUE(store().boolForKey(sPrefOptInValue));
}

// The confirmation field, the opt-in box and "Don't print" show only while the settings give
// them a meaning; the factory settings print nothing, so "Don't print" is not offered.
TEST_F(StationWindowTest, TheConfirmationOptInAndDontPrintShowOnlyWhenConfigured)
{
    launch();
    QWidget *confirmRow = window().findChild<QWidget *>(QStringLiteral("confirmRow"));
    ASSERT_NE(confirmRow, nullptr);
    EXPECT_FALSE(window().dontPrintButton()->isVisible());
    struct Case
    {
        bool mustConfirm;
        bool showOptIn;
        bool print;
    };
    // Each of the three settings goes both on and off while the station runs, and the widgets are
    // checked right after the change, without a wait. isVisible() also needs every parent to be
    // shown, so the form page has to be in front.
    for (const Case &c : {Case{true, false, true}, Case{false, true, false}, Case{true, true, true},
                          Case{false, false, false}}) {
        store().setBool(c.mustConfirm, sPrefMustConfirmEmail);
        store().setBool(c.showOptIn, sPrefShowOptInCheckbox);
        store().setBool(c.print, sPrefDoPrintQuilPackage);
        EXPECT_EQ(confirmRow->isVisible(), c.mustConfirm);
        EXPECT_EQ(window().optInCheckBox()->isVisible(), c.showOptIn);
        EXPECT_EQ(window().dontPrintButton()->isVisible(), c.print);
    }
}

TEST_F(StationWindowTest, TabFollowsTheReadingOrder)
{
    // Tab passes over hidden and disabled widgets. These two settings bring the opt-in box and
    // "Don't print" on show, and the hand-off below enables the mobile field and Submit, so that
    // all stops can be reached.
    store().setBool(true, sPrefShowOptInCheckbox);
    store().setBool(true, sPrefDoPrintQuilPackage);
    launch();
    handOff(QStringLiteral("47"), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
    const QStringList expected = {QStringLiteral("ibConfirmEmailTextField"),
                                  QStringLiteral("ibMobileTextField"),
                                  QStringLiteral("ibOptInCheckBox"),
                                  QStringLiteral("ibSubmitButton"),
                                  QStringLiteral("ibContinueWithoutEmailButton"),
                                  QStringLiteral("ibDontPrintButton"),
                                  QStringLiteral("ibCancelButton")};
    for (const QString &next : expected) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one ended. The assertion that follows stops the test before a missing focus widget would
        // be dereferenced.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
}

TEST_F(StationWindowTest, ReturnInAnyEntryPressesSubmit)
{
    store().setBool(true, sPrefShowOptInCheckbox);
    store().setBool(false, sPrefPromptIfBlankEmail);
    store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
    launch();
    handOff(QStringLiteral("47"), QString());
    // The casts give the list one element type, which a braced list in a range-based for needs in
    // order to be deduced.
    for (QWidget *entry : {static_cast<QWidget *>(window().emailField()),
                           static_cast<QWidget *>(window().confirmEmailField()),
                           static_cast<QWidget *>(window().mobileField()),
                           static_cast<QWidget *>(window().optInCheckBox())}) {
        SCOPED_TRACE(entry->objectName().toStdString());
        // The e-mail is left blank on purpose: its refusal is the sign that Return pressed Submit.
        // Clearing the record first means that exactly one alert has to come from each entry.
        clearDiagnostics();
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(alertsShown(), QStringList{QStringLiteral("ALERT - INVALID Email Entry.")});
        answerSheet(QStringLiteral("OK"));
    }
}

TEST_F(StationWindowTest, TheClearButtonsRemoveTheirOwnField)
{
    launch();
    struct Case
    {
        QPushButton *button;
        QString cleared;
        QString kept;
    };
    const Case cases[] = {
        {window().clearEmailButton(), sPrefEmailStringKey, sPrefConfirmEmailStringKey},
        {window().clearConfirmEmailButton(), sPrefConfirmEmailStringKey, sPrefEmailStringKey}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cleared.toStdString());
        // Both fields are filled again in each round, because the round before removed one of them
        // and the check on the kept field needs a value.
        store().setObject(QStringLiteral("a@b.co"), sPrefEmailStringKey);
        store().setObject(QStringLiteral("a@b.co"), sPrefConfirmEmailStringKey);
        c.button->click();
        EXPECT_FALSE(store().objectForKey(c.cleared).isValid());
        EXPECT_EQ(store().stringForKey(c.kept), QStringLiteral("a@b.co"));
    }
    // Any other tag clears nothing.
    QPushButton other;
    other.setProperty("tag", 3);
    controller().handleClearButton(&other);
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("a@b.co"));
}

TEST_F(StationWindowTest, AnyWindowBecomingActiveGivesTheEmailFieldTheFocus)
{
    launch();
    // No customer has been handed off, so the mobile field is still disabled and could not take
    // the focus. It is enabled by hand to have the focus somewhere other than the e-mail field
    // beforehand.
    window().mobileField()->setEnabled(true);
    window().mobileField()->setFocus();
    QWidget other;
    other.setWindowTitle(QStringLiteral("preferences"));
    other.show();
    other.activateWindow();
    // Activation takes effect some time after the request. Unless the other window has really
    // become active first, activating the station window might change nothing, and the focus would
    // have no reason to move.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == other.windowHandle(); }, 5000));
    window().activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
}

TEST_F(StationWindowTest, SetUpMakesAnIdleUploadClientWithoutOwner)
{
    launch();
    UploadController *client = controller().fUploadController();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->fOwner(), nullptr);
    EXPECT_FALSE(client->fResultDictionary().has_value());
}

TEST_F(StationWindowTest, TheUploadCompletionLogsErrorStatusAndMessage)
{
    launch();
    // The third result has neither status nor message, only a nested error map, so just the
    // error's description is expected in the log for it.
    const struct
    {
        const char *name;
        QVariantMap result;
        QStringList logged;
    } cases[] = {
        {"ok",
         {{QStringLiteral("status"), QStringLiteral("OK")},
          {QStringLiteral("message"), QStringLiteral("Upload received")}},
         {QStringLiteral("status [OK]"), QStringLiteral("Upload received"),
          QStringLiteral("upload OK")}},
        {"error",
         {{QStringLiteral("status"), QStringLiteral("error")},
          {QStringLiteral("message"), QStringLiteral("Bad account")}},
         {QStringLiteral("status [error]"), QStringLiteral("Bad account"),
          QStringLiteral("upload ERROR")}},
        {"NSError",
         {{QStringLiteral("NSError"),
           QVariantMap{{QStringLiteral("code"), 28},
                       {QStringLiteral("description"), QStringLiteral("Timeout was reached")}}}},
         {QStringLiteral("Timeout was reached")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearDiagnostics();
        // The client calls it on its worker thread.
        std::thread([&] { controller().didFinishExecuteWithResult(c.result); }).join();
        // The worker thread has been joined by now, so its call has returned before the log is
        // read. Joining the lines lets each expected text be found wherever it was logged,
        // whatever the order or the words around it.
        const QString all = fDiagnostics.lines().join(QLatin1Char('\n'));
        for (const QString &text : c.logged) {
            EXPECT_TRUE(all.contains(text)) << all.toStdString();
        }
    }
}
