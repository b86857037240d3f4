// The on-screen keyboard for touch screens: when it shows, how big its keys are, and what
// pressing them does to the form, its settings and the submit.

#include "StationFixture.h"

#include "package/PackageFixtures.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/OnScreenKeyboard.h"
#include "station/PhotoView.h"
#include "station/StationWindow.h"
#include "windows/Sheets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace OnScreenKeyboardRules;

TEST(OnScreenKeyboardRules, TheSettingAndTheTouchScreenDecideWhetherItShows)
{
    struct Case
    {
        const char *name;
        QVariant setting;
        bool touchScreen;
        bool shown;
    };
    const Case cases[] = {
        {"no value, no touch screen", QVariant(), false, false},
        {"no value, touch screen", QVariant(), true, true},
        {"auto, touch screen", QStringLiteral("auto"), true, true},
        {"auto in capitals, no touch screen", QStringLiteral("AUTO"), false, false},
        {"on without a touch screen", QStringLiteral("on"), false, true},
        {"On with a touch screen", QStringLiteral(" On "), true, true},
        {"off with a touch screen", QStringLiteral("off"), true, false},
        {"boolean true", QVariant(true), false, true},
        {"boolean false", QVariant(false), true, false},
        {"yes", QStringLiteral("yes"), false, true},
        {"no", QStringLiteral("no"), true, false},
        {"1", QStringLiteral("1"), false, true},
        {"0", QStringLiteral("0"), true, false},
        {"an unknown word counts as auto", QStringLiteral("sometimes"), true, true},
        {"an unknown word counts as auto, no touch", QStringLiteral("sometimes"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isShown(modeFromSetting(c.setting), c.touchScreen), c.shown);
    }
}

TEST(OnScreenKeyboardRules, KeysAreAtLeastNineMillimetresAndNeverBelowTheDesignSize)
{
    struct Case
    {
        qreal dpi;
        int pixels;
    };
    const Case cases[] = {
        {96, 64},   // a desktop monitor: 34 px would do, the design's 64 px is bigger
        {160, 64},  // 57 px
        {200, 71},  // 70.9 px, rounded up
        {254, 90},  // 10 px a millimetre
        {600, 213}, // the densest screen taken at its word
        {0, 64},    // no physical size reported
        {-3, 64},   // nonsense
        {20, 64},   // a made-up huge screen
        {5000, 64}, // a made-up tiny screen: not 1772 px keys
        {std::numeric_limits<qreal>::infinity(), 64},
        {std::numeric_limits<qreal>::quiet_NaN(), 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(keySizeInPixels(c.dpi), c.pixels);
    }
    for (qreal dpi = 40; dpi <= 600; dpi += 7.5) {
        SCOPED_TRACE(dpi);
        EXPECT_GE(keySizeInPixels(dpi) / dpi * 25.4, kMinimumKeyMillimetres);
    }
}

TEST(OnScreenKeyboardRules, KeysFollowTheFormsScaleButNeverGoBelowNineMillimetres)
{
    struct Case
    {
        qreal dpi;
        qreal scale;
        int height;
        int width;
    };
    const Case cases[] = {
        {96, 1.0, 64, 48},   // the design
        {96, 0.53, 35, 35},  // a 1024 x 768 screen: 9 mm (34.02 px) holds the key up
        {96, 1.5, 96, 72},   // a 4K screen
        {254, 0.53, 90, 90}, // a dense small screen: 9 mm is 90 px
        {0, 0.53, 35, 35},   // no physical size: 96 dpi
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, scale " << c.scale);
        EXPECT_EQ(keySizeInPixels(c.dpi, c.scale), c.height);
        EXPECT_EQ(minimumKeyWidthInPixels(c.dpi, c.scale), c.width);
    }
    // About 30 cm wide at most, at the screen's density or at 96 dpi when it reports nonsense.
    EXPECT_EQ(maximumWidthInPixels(96), 1134);
    EXPECT_EQ(maximumWidthInPixels(254), 3000);
    EXPECT_EQ(maximumWidthInPixels(-1), 1134);
}

TEST(OnScreenKeyboardRules, DomainKeysAreCleanedDomainsInTheirOrder)
{
    const QVariantList setting{QStringLiteral("gmail.com"),
                               QStringLiteral(" @Yahoo.COM "),
                               QStringLiteral("gmail.com"),
                               QStringLiteral("not a domain"),
                               QStringLiteral("localhost"),
                               QStringLiteral(""),
                               QVariant(42),
                               QStringLiteral("-bad.com"),
                               QStringLiteral("bad-.com"),
                               QStringLiteral("@@twice.com"),
                               QStringLiteral("mail.example.co.uk"),
                               QStringLiteral("web.de"),
                               QStringLiteral("gmx.net"),
                               QStringLiteral("sixth.example")};
    EXPECT_EQ(domainKeys(setting),
              (QStringList{QStringLiteral("gmail.com"), QStringLiteral("yahoo.com"),
                           QStringLiteral("mail.example.co.uk"), QStringLiteral("web.de"),
                           QStringLiteral("gmx.net")}));
    EXPECT_TRUE(domainKeys({}).isEmpty());
}

namespace {

class OnScreenKeyboardTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
    }

    OnScreenKeyboard &keyboard() { return *window().onScreenKeyboard(); }

    void tapText(const QString &text)
    {
        QStringList names;
        for (const QChar c : text)
            names.append(QString(c));
        tap(names);
    }

    QRect photoGeometry() { return window().photoView()->geometry(); }
    // The window fits itself again in a few tries once the keyboard has settled; under the
    // sanitizers on a busy machine that takes seconds.
    void waitForLayout(const std::function<bool()> &settled)
    {
        EXPECT_TRUE(QTest::qWaitFor(settled, 20000));
    }
};

} // namespace

TEST_F(OnScreenKeyboardTest, KeysTypeIntoTheFocusedFieldAsAHardwareKeyboardWould)
{
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    launchWithPhoto();
    ASSERT_TRUE(keyboard().isVisible());
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Email);
    for (const QString &name : keyboard().keyNames()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(keyboard().key(name)->focusPolicy(), Qt::NoFocus);
        EXPECT_GE(keyboard().key(name)->height(), keyboard().keySize());
        // 9 mm wide at the screen's density, however narrow the form leaves the keyboard.
        EXPECT_GE(keyboard().key(name)->width(),
                  thumbInPixels(window().screen()->physicalDotsPerInch()));
    }
    // The shipped domains have keys in their order; a row too narrow for them all drops the
    // last ones only.
    const QStringList shipped{QStringLiteral("@gmail.com"), QStringLiteral("@yahoo.com"),
                              QStringLiteral("@hotmail.com"), QStringLiteral("@outlook.com")};
    qsizetype shown = 0;
    while (shown < shipped.size() && keyboard().key(shipped.at(shown)))
        ++shown;
    EXPECT_GE(shown, 3);
    for (qsizetype i = shown; i < shipped.size(); ++i)
        EXPECT_EQ(keyboard().key(shipped.at(i)), nullptr) << shipped.at(i).toStdString();

    QLineEdit *email = window().emailField();
    tapText(QStringLiteral("alex.m"));
    // Shift gives one capital, then lets go.
    tap({QStringLiteral("shift")});
    EXPECT_TRUE(keyboard().isShifted());
    EXPECT_EQ(keyboard().key(QStringLiteral("q"))->text(), QStringLiteral("Q"));
    tapText(QStringLiteral("qx"));
    EXPECT_FALSE(keyboard().isShifted());
    EXPECT_EQ(email->text(), QStringLiteral("alex.mQx"));
    tap({QStringLiteral("backspace"), QStringLiteral("backspace"), QStringLiteral("_"),
         QStringLiteral("-"), QStringLiteral("7"), QStringLiteral("@gmail.com")});
    EXPECT_EQ(email->text(), QStringLiteral("alex.m_-7@gmail.com"));
    // The binding saw every key, and the keys never took the focus.
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("alex.m_-7@gmail.com"));
    EXPECT_TRUE(email->hasFocus());
    EXPECT_TRUE(window().confirmEmailField()->text().isEmpty());

    // On to the confirmation, in the form's tab order.
    tap({QStringLiteral("next")});
    EXPECT_TRUE(window().confirmEmailField()->hasFocus());
    tapText(QStringLiteral("alex.m_-7@gmail"));
    tap({QStringLiteral(".com")});
    EXPECT_EQ(store().stringForKey(sPrefConfirmEmailStringKey),
              QStringLiteral("alex.m_-7@gmail.com"));

    // The mobile field gets the numeric pad; its validation sees digits as typed.
    tap({QStringLiteral("next")});
    EXPECT_TRUE(window().mobileField()->hasFocus());
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Digits);
    EXPECT_EQ(keyboard().key(QStringLiteral("q")), nullptr);
    EXPECT_EQ(keyboard().key(QStringLiteral("@")), nullptr);
    tapText(QStringLiteral("55512345678"));
    tap({QStringLiteral("backspace")});
    EXPECT_EQ(store().stringForKey(sPrefMobileStringKey), QStringLiteral("5551234567"));
    // The pad is as tall as the letters, so the photo keeps its size; its keys stand apart.
    EXPECT_GE(keyboard().key(QStringLiteral("5"))->height(), keyboard().keySize());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyboard().key(QStringLiteral("4"))->geometry().right() <
                       keyboard().key(QStringLiteral("5"))->geometry().left() &&
                   keyboard().key(QStringLiteral("5"))->geometry().right() <
                       keyboard().key(QStringLiteral("6"))->geometry().left();
        },
        5000));

    // The Send key does what Return does: the form sends what the keys typed.
    tap({QStringLiteral("send")});
    waitForSubmit();
    EXPECT_TRUE(alertsShown().isEmpty()) << alertsShown().join(u'\n').toStdString();
    ASSERT_EQ(packages().size(), 1);
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first().value(QStringLiteral("email")),
              QVariant(QStringLiteral("alex.m_-7@gmail.com")));
}

TEST_F(OnScreenKeyboardTest, ThePledgeFormGetsASpaceBarForItsTextFields)
{
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    launchWithPhoto();
    // The wider pledge card and the keyboard both fit the kiosk screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(window().minimumSizeHint().width(), screen.width());
    for (const char *name : {"pledgeCard", "onScreenKeyboard"}) {
        SCOPED_TRACE(name);
        const QWidget *part = window().findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return screen.contains(QRect(part->mapToGlobal(QPoint()), part->size())); },
            5000));
    }
    window().ownersNameField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().ownersNameField()->hasFocus(); }, 5000));
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Text);
    EXPECT_EQ(keyboard().key(QStringLiteral("@gmail.com")), nullptr);
    tap({QStringLiteral("shift"), QStringLiteral("r"), QStringLiteral("e"), QStringLiteral("x"),
         QStringLiteral("space"), QStringLiteral("shift"), QStringLiteral("b")});
    EXPECT_EQ(store().stringForKey(sPrefOwnersNameStringKey), QStringLiteral("Rex B"));

    // A sentence's punctuation, and the Send key's Return starts a new line of the pledge as
    // Return does there.
    window().ownersPledgeField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().ownersPledgeField()->hasFocus(); }, 5000));
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Text);
    tap({QStringLiteral("i"), QStringLiteral("'"), QStringLiteral("l"), QStringLiteral("l"),
         QStringLiteral("?"), QStringLiteral("send"), QStringLiteral("!")});
    EXPECT_EQ(window().ownersPledgeField()->toPlainText(), QStringLiteral("i'll?\n!"));

    // The pledge's address list is an e-mail field again, with its domain keys.
    window().brindleEmailField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().brindleEmailField()->hasFocus(); }, 5000));
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Email);
    // The domain keys fit themselves to their row once it is back.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return keyboard().key(QStringLiteral("@yahoo.com")); }, 5000));
    tap({QStringLiteral("a"), QStringLiteral("@gmail.com"), QStringLiteral(","),
         QStringLiteral("b"), QStringLiteral("@yahoo.com")});
    EXPECT_EQ(window().brindleEmailField()->text(), QStringLiteral("a@gmail.com,b@yahoo.com"));
}

TEST_F(OnScreenKeyboardTest, ASheetsNumberFieldLeavesTheKeysOfTheFormsFieldBehindIt)
{
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    launchWithPhoto();
    QLineEdit *email = window().emailField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->hasFocus(); }, 5000));
    ASSERT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Email);

    // A sheet whose first control takes digits, as the preferences' spin boxes do.
    auto *sheet = new QDialog(&window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Numbers"));
    auto *layout = new QVBoxLayout(sheet);
    auto *count = new QSpinBox(sheet);
    ASSERT_TRUE(count->inputMethodHints() & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly));
    layout->addWidget(count);
    layout->addWidget(new QPushButton(QStringLiteral("Close"), sheet));
    Sheets::open(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    // The sheet's default button has the keyboard; Tab goes on to the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->hasFocus(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Email);

    // The form's own number field still gets the pad once the sheet is gone.
    sheet->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->hasFocus(); }, 5000));
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Email);
    window().mobileField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().mobileField()->hasFocus(); }, 5000));
    EXPECT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Digits);
}

TEST_F(OnScreenKeyboardTest, SwitchedOffItLeavesTheWindowAsItWasAndFollowsTheSetting)
{
    // Factory setting "auto" on a display without a touch screen.
    launchWithPhoto();
    EXPECT_FALSE(keyboard().isVisible());
    const QRect alone = photoGeometry();
    // Laid out for its screen from its first frame: the form beside the photo, inside the window.
    const auto inWindow = [&](const QWidget *widget) {
        return QRect(widget->mapTo(&window(), QPoint(0, 0)), widget->size());
    };
    const QWidget *column = window().findChild<QWidget *>(QStringLiteral("formColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_LT(inWindow(window().photoView()).right(), inWindow(column).left());
    EXPECT_TRUE(window().rect().contains(inWindow(column)));
    EXPECT_EQ(store().objectForKey(sPrefOnScreenKeyboard), QVariant(QStringLiteral("auto")));

    // A change made while the station runs (as quil-defaults does) shows at once.
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    EXPECT_TRUE(keyboard().isVisible());
    // The keys sit directly under the form's fields, beside the photo, inside the window.
    const QWidget *card = window().findChild<QWidget *>(QStringLiteral("formCard"));
    ASSERT_NE(card, nullptr);
    waitForLayout([&] {
        const QRect keys = inWindow(&keyboard());
        return keys.top() >= inWindow(card).bottom() &&
               keys.left() > inWindow(window().photoView()).right() &&
               window().rect().contains(keys);
    });

    store().setObject(QStringLiteral("sometimes"), sPrefOnScreenKeyboard);
    EXPECT_FALSE(keyboard().isVisible());
    waitForLayout([&] { return photoGeometry() == alone; });
    EXPECT_EQ(photoGeometry(), alone);

    // "auto" follows the touch screen.
    keyboard().setTouchScreenProbe([] { return true; });
    EXPECT_TRUE(keyboard().isVisible());
    keyboard().setTouchScreenProbe([] { return false; });
    EXPECT_FALSE(keyboard().isVisible());
}

// Where mobile numbers are not the ten-digit ones, the pad has "+" for a country code; it follows
// the region setting while the station runs.
TEST_F(OnScreenKeyboardTest, ThePadHasAPlusKeyWhereNumbersCarryACountryCode)
{
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    launchWithPhoto();
    window().mobileField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().mobileField()->hasFocus(); }, 5000));
    ASSERT_EQ(keyboard().layout(), OnScreenKeyboard::Layout::Digits);
    EXPECT_EQ(keyboard().key(QStringLiteral("+")), nullptr) << "the ten-digit numbers need none";

    store().setObject(QStringLiteral("DE"), sPrefMobileRegion);
    ASSERT_NE(keyboard().key(QStringLiteral("+")), nullptr);
    tapText(QStringLiteral("+4915123456789"));
    EXPECT_EQ(window().mobileField()->text(), QStringLiteral("+4915123456789"));
    // "+" and Send share the bottom row, apart, as wide as the three columns above them.
    QAbstractButton *plus = keyboard().key(QStringLiteral("+"));
    QAbstractButton *send = keyboard().key(QStringLiteral("send"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return plus->geometry().top() == send->geometry().top() &&
                   plus->geometry().right() < send->geometry().left() &&
                   plus->geometry().left() ==
                       keyboard().key(QStringLiteral("7"))->geometry().left() &&
                   send->geometry().right() ==
                       keyboard().key(QStringLiteral("9"))->geometry().right();
        },
        5000));

    store().setObject(QStringLiteral("US"), sPrefMobileRegion);
    EXPECT_EQ(keyboard().key(QStringLiteral("+")), nullptr);
}

TEST_F(OnScreenKeyboardTest, TheDomainKeysFollowTheirSetting)
{
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    store().setObject(QVariantList{QStringLiteral("example.org"), QStringLiteral("bad domain")},
                      sPrefOnScreenKeyboardDomains);
    launchWithPhoto();
    EXPECT_NE(keyboard().key(QStringLiteral("@example.org")), nullptr);
    EXPECT_EQ(keyboard().key(QStringLiteral("@gmail.com")), nullptr);

    store().setObject(QVariantList{QStringLiteral("mail.test")}, sPrefOnScreenKeyboardDomains);
    EXPECT_EQ(keyboard().key(QStringLiteral("@example.org")), nullptr);
    tap({QStringLiteral("z"), QStringLiteral("@mail.test")});
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("z@mail.test"));

    // Removing the value brings the shipped domains back.
    store().removeObjectForKey(sPrefOnScreenKeyboardDomains);
    EXPECT_NE(keyboard().key(QStringLiteral("@gmail.com")), nullptr);
}
