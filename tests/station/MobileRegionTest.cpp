// The mobile numbers of the region "prefMobileRegion" names, as guests meet them: what the
// mobile fields ask for, what both forms accept, and the number the package carries.

#include "StationFixture.h"

#include "package/EntryJournal.h"
#include "package/PackageFixtures.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"
#include "station/StationWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kInvalidMobile = QStringLiteral("ALERT - INVALID Mobile Phone Number Entry.");
const QString kInvalidMobileInformative =
    QStringLiteral("Please check your mobile number field for 111-111-1111");

class MobileRegionTest : public StationFixture
{
protected:
    // The station with a photo of customer 47 on show, its package written for each entry.
    void launchOnForm(const QString &formKind)
    {
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store().setBool(false, sPrefMustConfirmEmail);
        store().setObject(formKind, sPrefStationFormKind);
        const QString photo =
            PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_47.jpg")),
                                          PackageFixtures::jpegWithOrientation(800, 600, 1));
        launch();
        handOff(QStringLiteral("47"), photo);
        ASSERT_TRUE(waitForIntake(photo));
        clearDiagnostics();
        fCenter.clearPosted();
    }

    // Fills the form on show with a complete entry and the mobile number, and submits it.
    void submit(const QString &mobile)
    {
        store().setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
        store().setObject(mobile, sPrefMobileStringKey);
        if (window().showsPledgeForm()) {
            store().setObject(QStringLiteral("Rex"), sPrefOwnersNameStringKey);
            store().setObject(QStringLiteral("home"), sPrefOwnershipTypeStringKey);
            store().setObject(QStringLiteral("3 years"), sPrefOwnershipLengthStringKey);
            store().setObject(QStringLiteral("I will walk him daily"), sPrefOwnersPledgeStringKey);
            window().submitButtonForBrindle()->click();
        } else {
            window().submitButton()->click();
        }
        waitForSubmit();
    }

    static QVariantMap guestData(const QString &package)
    {
        return RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
            .toMap()
            .value(KVNorvaleInfo)
            .toMap();
    }

    QLineEdit *mobileField()
    {
        return window().showsPledgeForm() ? window().brindleMobileField() : window().mobileField();
    }
};

} // namespace

// A German mobile number typed as a guest writes it at home goes into the package, the journal
// and the setting in E.164 form; the answer to the capture application carries no number, as
// for the US.
TEST_F(MobileRegionTest, AGermanNumberLandsInThePackageInE164Form)
{
    store().setObject(QStringLiteral("DE"), sPrefMobileRegion);
    launchOnForm(kStationFormKindEmail);
    submit(QStringLiteral("0151 2345 6789"));
    ASSERT_TRUE(alertsShown().isEmpty()) << alertsShown().join(QLatin1Char(',')).toStdString();

    const QString e164 = QStringLiteral("+4915123456789");
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(guestData(written.first()).value(QStringLiteral("mobile")), QVariant(e164));
    EXPECT_EQ(EntryJournal::read()
                  .records.last()
                  .value(EntryJournal::kGuest)
                  .toMap()
                  .value(QStringLiteral("mobile")),
              QVariant(e164));
    ASSERT_EQ(answers().size(), 1);
    EXPECT_FALSE(answers().first().contains(QStringLiteral("mobile")));
}

// Both forms take the region's rule: a German fixed line is refused with the station's alert,
// and the field says what it expects; a French mobile number with its country code passes.
TEST_F(MobileRegionTest, BothFormsTakeTheRegionsMobileNumbersOnly)
{
    struct Case
    {
        const char *name;
        QString form;
        QString typed;
        QVariant stored; // none: refused
    };
    const Case cases[] = {
        {"e-mail form, a fixed line", kStationFormKindEmail, QStringLiteral("030 123456"), {}},
        {"pledge form, a fixed line", kStationFormKindPledge, QStringLiteral("030 123456"), {}},
        {"e-mail form, another country's mobile", kStationFormKindEmail,
         QStringLiteral("+33 6 12 34 56 78"), QStringLiteral("+33612345678")},
        {"pledge form, another country's mobile", kStationFormKindPledge,
         QStringLiteral("+33 6 12 34 56 78"), QStringLiteral("+33612345678")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setObject(QStringLiteral("DE"), sPrefMobileRegion);
        launchOnForm(c.form);
        submit(c.typed);
        if (c.stored.isValid()) {
            EXPECT_TRUE(alertsShown().isEmpty());
            ASSERT_EQ(packages().size(), 1);
            EXPECT_EQ(guestData(packages().first()).value(QStringLiteral("mobile")), c.stored);
        } else {
            expectAlerts({kInvalidMobile}, kInvalidMobileInformative, 0);
            EXPECT_TRUE(packages().isEmpty());
            EXPECT_EQ(store().objectForKey(sPrefMobileStringKey), QVariant(c.typed));
            ASSERT_TRUE(window().isMarked(mobileField()));
            EXPECT_EQ(window().fieldHint(mobileField())->text(),
                      QStringLiteral("Use a mobile number, like 01512 3456789"));
        }
        TearDown();
    }
}

// Before anything is typed, the mobile fields show an example of the region's mobile numbers,
// the US keeps the form's own texts, and the fields follow the setting while the station runs.
TEST_F(MobileRegionTest, TheMobileFieldsSayWhatTheRegionExpects)
{
    struct Case
    {
        const char *region;
        QString example; // none: the form's own texts
    };
    const Case cases[] = {
        {"US", QString()},
        {"DE", QStringLiteral("01512 3456789")},
        {"FR", QStringLiteral("06 12 34 56 78")},
        {"GB", QStringLiteral("07400 123456")},
        {"NL", QStringLiteral("06 12345678")},
        // Back to the US after the others.
        {"US", QString()},
    };
    launch();
    QLineEdit *fields[] = {window().mobileField(), window().brindleMobileField()};
    const QString ownPlaceholders[] = {QStringLiteral("10 digits, for a text message"),
                                       QStringLiteral("10 digits")};
    const QString ownDescription =
        QStringLiteral("Optional: your 10-digit mobile number, to get your photo by text message");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region);
        store().setObject(QString::fromLatin1(c.region), sPrefMobileRegion);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(fields[i]->objectName().toStdString());
            if (c.example.isNull()) {
                EXPECT_EQ(fields[i]->placeholderText(), ownPlaceholders[i]);
                EXPECT_EQ(fields[i]->accessibleDescription(), ownDescription);
            } else {
                EXPECT_EQ(fields[i]->placeholderText(),
                          QStringLiteral("mobile number, e.g. ") + c.example);
                EXPECT_EQ(fields[i]->accessibleDescription(),
                          QStringLiteral("Optional: your mobile number, like %1, to get your "
                                         "photo by text message")
                              .arg(c.example));
            }
        }
    }
}

// A code the station does not know is the US, with a warning: its texts, its ten-digit rule.
TEST_F(MobileRegionTest, AnUnknownRegionIsTheUSWithAWarning)
{
    const auto warned = [this](const char *setting) {
        return fDiagnostics.contains(
            QStringLiteral("prefMobileRegion [%1] is no region the station knows: mobile numbers "
                           "are checked as in US")
                .arg(QLatin1String(setting)));
    };
    store().setObject(QStringLiteral("Germany"), sPrefMobileRegion);
    launch();
    EXPECT_TRUE(warned("Germany"));
    fController.reset();
    launchOnForm(kStationFormKindEmail);
    store().setObject(QStringLiteral("XX"), sPrefMobileRegion);
    EXPECT_TRUE(warned("XX"));
    EXPECT_EQ(window().mobileField()->placeholderText(),
              QStringLiteral("10 digits, for a text message"));
    submit(QStringLiteral("(555) 123-4567"));
    ASSERT_EQ(packages().size(), 1);
    EXPECT_EQ(guestData(packages().first()).value(QStringLiteral("mobile")),
              QVariant(QStringLiteral("5551234567")));
}
