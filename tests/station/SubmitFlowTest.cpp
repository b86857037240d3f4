// The submit of the e-mail form and its other buttons, as a guest presses them: which alert
// stops the guest, what the capture application hears, whether a package is written, and that
// the station hides and clears only when the guest's turn ends.

#include "StationFixture.h"

#include "messaging/QuilMessages.h"
#include "package/EntryJournal.h"
#include "package/PackageFixtures.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/StationWindow.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace QuilMessages;

namespace {

class SubmitTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A package is written for every accepted entry unless a case says otherwise.
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store().setBool(false, sPrefMustConfirmEmail);
        fPhoto = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_47.jpg")),
                                               PackageFixtures::jpegWithOrientation(800, 600, 6));
        launch();
        handOff(QStringLiteral("47"), fPhoto);
        ASSERT_TRUE(waitForIntake(fPhoto));
        clearDiagnostics();
        fCenter.clearPosted();
    }

    void type(const QVariant &email, const QVariant &confirm, const QVariant &mobile)
    {
        store().setObject(email, sPrefEmailStringKey);
        store().setObject(confirm, sPrefConfirmEmailStringKey);
        store().setObject(mobile, sPrefMobileStringKey);
    }

    static QVariantMap fromStation(QVariantMap answer)
    {
        answer.insert(kSenderApp, kStationApp);
        return answer;
    }

    QString fPhoto;
};

const QString kMismatch = QStringLiteral("Emails do NOT Match.");
const QString kInvalidEmail = QStringLiteral("ALERT - INVALID Email Entry.");
const QString kInvalidMobile = QStringLiteral("ALERT - INVALID Mobile Phone Number Entry.");
const QString kNoEmail = QStringLiteral("ALERT - NO EMAIL ENTERED.");
const QString kConfiguration = QStringLiteral("ALERT - CONFIGURATION ERROR.");

} // namespace

TEST_F(SubmitTest, EachEntryEndsInItsAlertOrInTheEndOfTheGuestsTurn)
{
    struct Case
    {
        const char *name;
        std::function<void(SettingsStore &)> configure;
        QVariant email, confirm, mobile;
        QStringList alerts;
        QString informative; // of the last alert, when given
        int beeps;
        bool package;
        std::optional<QVariantMap> answer; // without "senderApp"
        QVariant emailAfterStop;           // the e-mail setting when the turn stays open
    };
    const QString none;
    const auto nothing = [](SettingsStore &) {};
    const Case cases[] = {
        {"confirmation differs",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral("a@example.com"),
         QStringLiteral("b@example.com"),
         QVariant(),
         {kMismatch},
         QStringLiteral("Please Confirm Your Email Entry.\na@example.com\nb@example.com"),
         1,
         false,
         std::nullopt,
         QStringLiteral("a@example.com")},
        {"confirmation missing",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral("a@example.com"),
         QVariant(),
         QVariant(),
         {kMismatch},
         none,
         1,
         false,
         std::nullopt,
         QStringLiteral("a@example.com")},
        {"confirmation in other capitals",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral(" Guest@Example.com"),
         QStringLiteral("guest@example.COM "),
         QVariant(),
         {},
         none,
         0,
         true,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"refused mobile number",
         nothing,
         QString(),
         QString(),
         QStringLiteral("555-12a-4567"),
         {kInvalidMobile},
         QStringLiteral("Please check your mobile number field for 111-111-1111"),
         0,
         false,
         std::nullopt,
         QString()},
        {"refused address keeps the cleaned entry",
         nothing,
         QStringLiteral(" Guest @@example.com "),
         QString(),
         QVariant(),
         {kInvalidEmail},
         none,
         0,
         false,
         std::nullopt,
         QStringLiteral("Guest@@example.com")},
        {"both refused, both shown",
         nothing,
         QStringLiteral("x@@y"),
         QString(),
         QStringLiteral("12"),
         {kInvalidEmail, kInvalidMobile},
         none,
         0,
         false,
         std::nullopt,
         QStringLiteral("x@@y")},
        {"blank with upload.pt5 writes the package",
         [](SettingsStore &s) { s.setObject(QStringLiteral("UPLOAD.pt5"), sPrefCustomFuseAction); },
         QString(),
         QString(),
         QVariant(),
         {},
         none,
         0,
         true,
         std::nullopt,
         QVariant()},
        {"upload.pt5 without a customer identifier writes no package",
         [](SettingsStore &s) {
             s.setObject(QStringLiteral("upload.pt5"), sPrefCustomFuseAction);
             QVariantMap info = s.dictionaryForKey(sPrefInfoFromQuilKey);
             info.remove(sPrefCustomerIdKey);
             s.setObject(info, sPrefInfoFromQuilKey);
         },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"blank with the prompt off",
         [](SettingsStore &s) { s.setBool(false, sPrefPromptIfBlankEmail); },
         QString(),
         QString(),
         QVariant(),
         {kInvalidEmail},
         QStringLiteral("Blank Entry NOT Allowed."),
         1,
         false,
         std::nullopt,
         QString()},
        {"blank with the prompt on",
         nothing,
         QString(),
         QString(),
         QVariant(),
         {kNoEmail},
         QStringLiteral("Are you sure you want to Continue withOUT collecting Email info?\n"),
         1,
         false,
         std::nullopt,
         QString()},
        {"no for-web-upload folder",
         [](SettingsStore &s) { s.removeObjectForKey(sPrefForWebUploadFolder); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {kConfiguration},
         QStringLiteral("Missing the 'For Upload Folder' Path!!\nPlease Run DuriZoruvodu.app "
                        "First,\nthen go to Pref Tab\nand Either click on \"Sync From "
                        "Uploader\"\nOR Manually Select the Folder..."),
         1,
         false,
         std::nullopt,
         QStringLiteral("guest@example.com")},
        {"packages switched off",
         [](SettingsStore &s) { s.setBool(false, sPrefGenerateForWebFile); },
         QStringLiteral("Guest@Example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"an upload action the station does not know",
         [](SettingsStore &s) { s.setObject(QStringLiteral("other"), sPrefCustomFuseAction); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"no hand-off from the capture application",
         [](SettingsStore &s) { s.removeObjectForKey(sPrefInfoFromQuilKey); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {QStringLiteral("ALERT!!!.")},
         QStringLiteral("Info Missing From Quil..."),
         0,
         false,
         std::nullopt,
         QStringLiteral("guest@example.com")},
        {"a mobile number alone",
         nothing,
         QString(),
         QString(),
         QStringLiteral("(555) 123-4567"),
         {},
         none,
         0,
         true,
         std::nullopt,
         QVariant()},
        {"opt-in offered and taken",
         [](SettingsStore &s) {
             s.setBool(true, sPrefShowOptInCheckbox);
             s.setBool(true, sPrefOptInValue);
         },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         true,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {QStringLiteral("userdata"),
                      QVariantMap{{QStringLiteral("user"),
                                   QVariantMap{{QStringLiteral("optin"), QStringLiteral("yes")},
                                               {QStringLiteral("email"),
                                                QStringLiteral("guest@example.com")}}}}}},
         QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.configure(store());
        type(c.email, c.confirm, c.mobile);
        const qsizetype packagesBefore = packages().size();
        window().submitButton()->click();

        expectAlerts(c.alerts, c.informative, c.beeps);
        EXPECT_EQ(packages().size() - packagesBefore, c.package ? 1 : 0);
        const bool turnEnds = c.alerts.isEmpty();
        if (c.answer) {
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(), fromStation(*c.answer));
        } else {
            EXPECT_TRUE(answers().isEmpty());
        }
        EXPECT_EQ(window().isVisible(), !turnEnds);
        if (turnEnds) {
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        } else {
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), c.emailAfterStop);
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
            while (visibleSheet())
                answerSheet(visibleSheet()->buttons().first()->text());
        }
        TearDown();
    }
}

TEST_F(SubmitTest, AValidAddressBecomesAPackageInTheDaysFolder)
{
    type(QStringLiteral(" Guest@Example.com "), QString(), QStringLiteral("555 123 4567"));
    window().submitButton()->click();
    EXPECT_TRUE(alertsShown().isEmpty());
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().startsWith(getDailyFolderPathForForWebUploadFolder() +
                                           QStringLiteral("/47_")));
    const QVariantMap document =
        RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first()).toMap();
    const QVariantMap guest = document.value(KVNorvaleInfo).toMap();
    EXPECT_EQ(guest.value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    EXPECT_EQ(guest.value(QStringLiteral("mobile")), QVariant(QStringLiteral("5551234567")));
    EXPECT_EQ(guest.value(sPrefCustomerIdKey), QVariant(QStringLiteral("47")));
    // The answer carries the address, never the mobile number.
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first(),
              fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")}}));
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
}

TEST_F(SubmitTest, TheAnswerIsPostedBeforeTheStationHides)
{
    struct HideWatch : QObject
    {
        std::function<qsizetype()> count;
        qsizetype answersAtHide = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Hide && answersAtHide < 0)
                answersAtHide = count();
            return false;
        }
    } watch;
    watch.count = [this] { return answers().size(); };
    window().installEventFilter(&watch);
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    EXPECT_EQ(watch.answersAtHide, 1);
    window().removeEventFilter(&watch);
}

TEST_F(SubmitTest, ContinueAnywayAnswersWithoutAnAddressAndWritesNoPackage)
{
    struct Case
    {
        const char *button;
        bool continues;
    };
    for (const Case &c : {Case{"Cancel", false}, Case{"Continue Anyway", true}}) {
        SCOPED_TRACE(c.button);
        SetUp();
        store().setBool(true, sPrefDoPrintQuilPackage);
        store().setInteger(2, sPrefDoPrintQuilPackageNumber);
        type(QString(), QString(), QVariant());
        window().submitButton()->click();
        ASSERT_EQ(alertsShown(), QStringList{kNoEmail});
        answerSheet(QString::fromLatin1(c.button));
        EXPECT_TRUE(packages().isEmpty());
        if (c.continues) {
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(),
                      fromStation({{QStringLiteral("email"), QStringLiteral("noEmailRequired")},
                                   {QStringLiteral("printPackage"), 2}}));
            EXPECT_FALSE(window().isVisible());
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        } else {
            EXPECT_TRUE(answers().isEmpty());
            EXPECT_TRUE(window().isVisible());
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
        }
        TearDown();
    }
}

TEST_F(SubmitTest, ThePrintCountIsOneUnlessConfiguredWithinOneToForty)
{
    struct Case
    {
        qlonglong configured;
        int sent;
    };
    for (const Case &c : {Case{0, 1}, Case{41, 1}, Case{40, 40}, Case{1, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.configured);
        SetUp();
        store().setBool(true, sPrefDoPrintQuilPackage);
        store().setInteger(c.configured, sPrefDoPrintQuilPackageNumber);
        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        window().submitButton()->click();
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first().value(QStringLiteral("printPackage")).toLongLong(), c.sent);
        TearDown();
    }
}

TEST_F(SubmitTest, CancelDropsTheAddressAndDontPrintSendsNothing)
{
    struct Case
    {
        const char *name;
        bool cancel; // otherwise "don't print"
        bool print;
        std::optional<QVariantMap> answer;
    };
    const Case cases[] = {
        {"cancel, nothing configured", true, false, std::nullopt},
        {"cancel, printing on", true, true, QVariantMap{{QStringLiteral("printPackage"), 1}}},
        {"don't print, printing on", false, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setBool(c.print, sPrefDoPrintQuilPackage);
        type(QStringLiteral("guest@example.com"), QStringLiteral("guest@example.com"),
             QStringLiteral("5551234567"));
        (c.cancel ? window().cancelButton() : window().dontPrintButton())->click();
        if (c.answer) {
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(), fromStation(*c.answer));
        } else {
            EXPECT_TRUE(answers().isEmpty());
        }
        EXPECT_TRUE(packages().isEmpty());
        EXPECT_TRUE(alertsShown().isEmpty());
        EXPECT_FALSE(window().isVisible());
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        TearDown();
    }
}

TEST_F(SubmitTest, EditableTextsTravelUnderTheirSlotsKey)
{
    store().setObject(QStringLiteral("2"), sPrefSelectedEditableTextValue);
    store().setObject(QStringLiteral(" Owner: Rex \u2028 Owned for: 3 years "),
                      sPrefEditableTextKey);
    store().setObject(QStringLiteral("never"), sPrefSelectedEditableTextValue2);
    store().setObject(QStringLiteral("not sent"), sPrefEditableTextKey2);
    QVariantMap message;
    controller().setEditableTextFieldsForIndexKey(sPrefSelectedEditableTextValue,
                                                  sPrefEditableTextKey, message);
    controller().setEditableTextFieldsForIndexKey(sPrefSelectedEditableTextValue2,
                                                  sPrefEditableTextKey2, message);
    EXPECT_EQ(message, (QVariantMap{{QStringLiteral("edtxt02"),
                                     QStringLiteral("Owner: Rex\rOwned for: 3 years")}}));

    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first().value(QStringLiteral("edtxt02")),
              QVariant(QStringLiteral("Owner: Rex\rOwned for: 3 years")));
    EXPECT_FALSE(answers().first().contains(QStringLiteral("edtxt00")));
}

// The package's picture is prepared while the guest types; the package is always of the photo
// that is there at submit: the latest hand-off's, read again when its file changed.
TEST_F(SubmitTest, ThePackageIsOfThePhotoThereAtSubmitPreparedOrNot)
{
    const QByteArray landscape = PackageFixtures::jpegWithOrientation(2400, 1800, std::nullopt);
    const QByteArray portrait = PackageFixtures::jpegWithOrientation(1800, 2400, 6);
    const QString first =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("A.jpg")), landscape);
    const QString second =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B.jpg")), portrait);
    const QString portraitCopy =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B-copy.jpg")), portrait);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty() || portraitCopy.isEmpty());
    // The package's pixels of the photo at path as the writer makes them from the file itself.
    const auto writtenFromTheFile = [this](const QString &path) {
        PackageWriter writer;
        const QString out = tempPath(QStringLiteral("reference.jpg"));
        QFile::remove(out);
        EXPECT_TRUE(writer.imageAtPath(path, PackageWriter::kMaxDimension, out, {}));
        return QImage(writer.lastWrittenPath());
    };

    struct Case
    {
        const char *name;
        bool waitForIntake;
        // What happens between the intake of the first photo and the submit.
        std::function<void()> meanwhile;
        QString shown;    // the photo the package must show
        QString prepared; // the photo whose preparation is used; empty: none
    };
    const Case cases[] = {
        {"nothing", true, [] {}, first, first},
        {"a newer hand-off", true,
         [&] {
             handOff(QStringLiteral("47"), second);
             ASSERT_TRUE(waitForIntake(second));
         },
         second, second},
        {"the photo's file replaced", true,
         [&] {
             const QString replacement = first + QStringLiteral(".new");
             ASSERT_TRUE(QFile::copy(portraitCopy, replacement));
             ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(),
                                   QFile::encodeName(first).constData()),
                       0);
         },
         portraitCopy, QString()},
        {"submitted before the photo is on show", false, [] {}, first, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PackageFixtures::writeFixture(first, landscape) == first);
        const QStringList before = packages();
        handOff(QStringLiteral("47"), first);
        if (c.waitForIntake) {
            ASSERT_TRUE(waitForIntake(first));
        }
        ASSERT_NO_FATAL_FAILURE(c.meanwhile());
        clearDiagnostics();

        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        window().submitButton()->click();
        QStringList written = packages();
        for (const QString &old : before)
            written.removeOne(old);
        ASSERT_EQ(written.size(), 1);
        const QImage package(written.first());
        EXPECT_EQ(package, writtenFromTheFile(c.shown));
        EXPECT_EQ(package.size(), c.shown == first ? QSize(640, 480) : QSize(480, 640));
        for (const QString &photo : {first, second}) {
            EXPECT_EQ(fDiagnostics.contains(
                          QStringLiteral("the picture prepared from %1 is used").arg(photo)),
                      photo == c.prepared)
                << photo.toStdString();
        }
        EXPECT_FALSE(window().isVisible());
    }
}

TEST_F(SubmitTest, AMistypedProviderDomainIsAskedAboutBeforeThePackageIsWritten)
{
    const QString typed = QStringLiteral("guest.one@gmial.com");
    const QString corrected = QStringLiteral("guest.one@gmail.com");
    const QString question = QStringLiteral("Did you mean guest.one@gmail.com?");
    const QString use = QStringLiteral("Use guest.one@gmail.com");
    const QString keep = QStringLiteral("Keep as typed");
    enum class Answer { UseButton, KeepButton, ReturnKey, EscapeKey, NotAsked };
    struct Case
    {
        const char *name;
        bool rescue;
        Answer answer;
        QString sent; // in the package and the answer
    };
    const Case cases[] = {
        {"the suggestion taken", true, Answer::UseButton, corrected},
        {"kept as typed", true, Answer::KeepButton, typed},
        {"Return takes the suggestion", true, Answer::ReturnKey, corrected},
        {"Escape keeps the address", true, Answer::EscapeKey, typed},
        {"typo rescue switched off", false, Answer::NotAsked, typed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setBool(c.rescue, sPrefTypoRescue);
        type(QStringLiteral("Guest.One@GMIAL.com"), QString(), QVariant());
        window().submitButton()->click();

        if (c.answer != Answer::NotAsked) {
            // Nothing is written or sent while the guest decides.
            ASSERT_EQ(alertsShown(), QStringList{question});
            EXPECT_TRUE(packages().isEmpty());
            EXPECT_TRUE(answers().isEmpty());
            QMessageBox *sheet = visibleSheet();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->informativeText(), QStringLiteral("You typed %1.").arg(typed));
            ASSERT_NE(sheet->defaultButton(), nullptr);
            EXPECT_EQ(sheet->defaultButton()->text(), use);
            EXPECT_EQ(beeps(), 0);
            switch (c.answer) {
            case Answer::UseButton:
                answerSheet(use);
                break;
            case Answer::KeepButton:
                answerSheet(keep);
                break;
            case Answer::ReturnKey:
                QTest::keyClick(sheet, Qt::Key_Return);
                break;
            case Answer::EscapeKey:
                QTest::keyClick(sheet, Qt::Key_Escape);
                break;
            case Answer::NotAsked:
                break;
            }
            EXPECT_EQ(visibleSheet(), nullptr);
        } else {
            EXPECT_TRUE(alertsShown().isEmpty());
        }

        const QStringList written = packages();
        ASSERT_EQ(written.size(), 1);
        const QVariantMap guest = RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first())
                                      .toMap()
                                      .value(KVNorvaleInfo)
                                      .toMap();
        EXPECT_EQ(guest.value(QStringLiteral("emails")), QVariant(QVariantList{c.sent}));
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first(), fromStation({{QStringLiteral("email"), c.sent}}));
        EXPECT_FALSE(window().isVisible());
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        TearDown();
    }
}

TEST_F(SubmitTest, TheTakenSuggestionReplacesBothAddressFieldsAndTheTurnGoesOn)
{
    // The hand-off's data gone: the turn stops after the question, with the fields as left.
    store().setBool(true, sPrefMustConfirmEmail);
    store().removeObjectForKey(sPrefInfoFromQuilKey);
    type(QStringLiteral("guest@hotmail.comm"), QStringLiteral("Guest@Hotmail.COMM"), QVariant());
    window().submitButton()->click();
    ASSERT_EQ(alertsShown(), QStringList{QStringLiteral("Did you mean guest@hotmail.com?")});
    answerSheet(QStringLiteral("Use guest@hotmail.com"));
    EXPECT_EQ(alertsShown(), (QStringList{QStringLiteral("Did you mean guest@hotmail.com?"),
                                          QStringLiteral("ALERT!!!.")}));
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("guest@hotmail.com"));
    EXPECT_EQ(store().stringForKey(sPrefConfirmEmailStringKey),
              QStringLiteral("guest@hotmail.com"));
    EXPECT_TRUE(packages().isEmpty());
}

TEST_F(SubmitTest, TheProviderListIsTheSettingsOwn)
{
    struct Case
    {
        const char *name;
        QVariant providers;
        const char *typed;
        QStringList alerts;
    };
    const Case cases[] = {
        {"a domain added by the operator",
         QVariantList{QStringLiteral("example-mail.org")},
         "guest@exmple-mail.org",
         {QStringLiteral("Did you mean guest@example-mail.org?")}},
        {"a provider taken off the list",
         QVariantList{QStringLiteral("yahoo.com")},
         "guest@gmial.com",
         {}},
        {"no list at all", QVariant(QStringLiteral("gmail.com")), "guest@gmial.com", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setObject(c.providers, sPrefTypoRescueDomains);
        type(QString::fromLatin1(c.typed), QString(), QVariant());
        window().submitButton()->click();
        EXPECT_EQ(alertsShown(), c.alerts);
        EXPECT_EQ(packages().size(), c.alerts.isEmpty() ? 1 : 0);
        while (visibleSheet())
            answerSheet(QStringLiteral("Keep as typed"));
        TearDown();
    }
}

namespace {

// The for-web-upload folder on a share that a test can take away: the station cannot make it
// again then, as with a network share that is not mounted.
// A FIFO handed off in place of a photo, then submitted: neither the package writer nor the
// waiting copy waits on it; the entry is journalled with the reason and nothing waits.
TEST_F(SubmitTest, AFifoHandedOffAndSubmittedIsRefusedWithoutWaitingOnIt)
{
    const QString fifo = tempPath(QStringLiteral("fifo.jpg"));
    ASSERT_TRUE(TestSupport::makeFifo(fifo));
    const FifoGuard guard({fifo});
    handOff(QStringLiteral("48"), fifo);
    EXPECT_FALSE(waitForIntake(fifo));
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return !EntryJournal::read().records.isEmpty(); }, 10000));
    const QVariantMap record = EntryJournal::read().records.last();
    EXPECT_EQ(record.value(EntryJournal::kPhoto), QVariant(fifo));
    const QString error = record.value(EntryJournal::kError).toString();
    EXPECT_TRUE(error.contains(fifo + QStringLiteral(": not a regular file (a FIFO)")))
        << error.toStdString();
    EXPECT_TRUE(packages().isEmpty());
    EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 0);
    EXPECT_FALSE(guard.released()) << "the submit waited on a FIFO";
}

class FailedPackageTest : public SubmitTest
{
protected:
    void SetUp() override
    {
        SubmitTest::SetUp();
        if (HasFatalFailure())
            return;
        fDisk = tempPath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(fDisk + QStringLiteral("/ForWeb")));
        ASSERT_TRUE(QFile::link(fDisk, tempPath(QStringLiteral("share"))));
        store().setObject(tempPath(QStringLiteral("share/ForWeb")), sPrefForWebUploadFolder);
        // The upload account's password must never reach the journal.
        store().setObject(QStringLiteral("s3cret-pw-1"), sPrefUploadPassword);
    }

    void takeTheShareAway() { ASSERT_TRUE(QDir().rename(fDisk, fDisk + QStringLiteral(".away"))); }
    void bringTheShareBack() { ASSERT_TRUE(QDir().rename(fDisk + QStringLiteral(".away"), fDisk)); }

    QString fDisk;
};

TEST_F(FailedPackageTest,
       TheTurnEndsAsAlwaysAndThePackageIsWrittenAtTheNextHandOffOnceTheFolderIsBack)
{
    takeTheShareAway();
    type(QStringLiteral("guest@example.com"), QString(), QStringLiteral("555 123 4567"));
    window().submitButton()->click();

    // The guest's turn ends as it always does: the answer, the hide, the cleared form.
    EXPECT_TRUE(alertsShown().isEmpty());
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first(),
              fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")}}));
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());

    // The entry is in the journal, and its package waits; tab 1 tells the operator.
    EntryJournal::Contents journal = EntryJournal::read();
    ASSERT_EQ(journal.records.size(), 1);
    EXPECT_EQ(journal.records.last().value(EntryJournal::kEvent), QVariant(EntryJournal::kKept));
    const QVariantMap guest = journal.records.last().value(EntryJournal::kGuest).toMap();
    EXPECT_EQ(guest.value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    EXPECT_EQ(guest.value(QStringLiteral("mobile")), QVariant(QStringLiteral("5551234567")));
    EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 1);
    QLabel *notice = window().waitingPackagesLabel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 5000));
    EXPECT_EQ(notice->text(), QStringLiteral("1 package is waiting to be written"));

    // The next guest's hand-off retries it; with the share back it lands in the day's folder.
    bringTheShareBack();
    QSignalSpy retried(&controller().packageRetry(), &PackageRetry::retryFinished);
    handOff(QStringLiteral("48"), fPhoto);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !retried.isEmpty() && retried.last().at(0).toInt() == 1; }, 10000));
    const QString day = getDailyFolderPathForForWebUploadFolder();
    const QStringList written = QDir(day).entryList({QStringLiteral("47_*.jpg")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    const QString package = QDir(day).filePath(written.first());
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
                  .toMap()
                  .value(KVNorvaleInfo)
                  .toMap()
                  .value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    journal = EntryJournal::read();
    EXPECT_EQ(journal.records.last().value(EntryJournal::kEvent), QVariant(EntryJournal::kRetried));
    EXPECT_EQ(journal.records.last().value(EntryJournal::kPackage), QVariant(package));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 5000));
    EXPECT_FALSE(TestSupport::readFile(EntryJournal::defaultPath()).contains("s3cret-pw-1"));
}

// A photo that can never make a package is not left waiting for ever: the first submit sets its
// entry aside, the guest's turn ends as always, and the waiting notice stays hidden.
TEST_F(FailedPackageTest, AnEntryWhosePhotoIsRefusedIsSetAsideAtTheSubmitAndNothingWaits)
{
    const QByteArray good = TestSupport::readFile(fPhoto);
    const QString refused = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_48.jpg")),
                                                          good.left(good.size() / 2));
    handOff(QStringLiteral("48"), refused);
    waitForIntake(refused);
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();

    ASSERT_TRUE(QTest::qWaitFor([] { return !EntryJournal::read().records.isEmpty(); }, 10000));
    EXPECT_EQ(answers().size(), 1);
    EXPECT_FALSE(window().isVisible());
    const QVariantMap record = EntryJournal::read().records.last();
    EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kLost));
    EXPECT_FALSE(record.value(EntryJournal::kFailedEntry).toString().isEmpty());
    EXPECT_EQ(record.value(EntryJournal::kGuest).toMap().value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    const PackageQueue &queue = controller().packageRetry().queue();
    EXPECT_EQ(queue.waitingCount(), 0);
    EXPECT_EQ(queue.failedCount(), 1);
    // Nothing the next hand-off's retry could write, nothing for the notice to count.
    QSignalSpy retried(&controller().packageRetry(), &PackageRetry::retryFinished);
    handOff(QStringLiteral("49"), fPhoto);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !retried.isEmpty(); }, 10000));
    EXPECT_EQ(retried.last().at(1).toInt(), 0);
    EXPECT_EQ(EntryJournal::read().records.size(), 1);
    EXPECT_TRUE(window().waitingPackagesLabel()->isHidden());
}

TEST_F(FailedPackageTest, SwitchedOffNothingIsJournalledOrKept)
{
    store().setBool(false, sPrefEntryJournal);
    takeTheShareAway();
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    EXPECT_EQ(answers().size(), 1);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(QFile::exists(EntryJournal::defaultPath()));
    EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 0);
    EXPECT_TRUE(window().waitingPackagesLabel()->isHidden());
}

} // namespace
