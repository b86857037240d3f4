// The mouse pointer over the kiosk, as "prefHideCursor" and the input devices say; the screen
// keeper's choice where neither a screen saver service nor an X display is there.

#include "windows/KioskScreen.h"
#include "common/TestSupport.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool pointerHidden()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BlankCursor;
}

class KioskScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fStore = std::make_unique<SettingsStore>(fDir.filePath(QStringLiteral("settings.plist")));
        fStore->registerDefaults({{sPrefHideCursor, QStringLiteral("auto")}});
    }

    void TearDown() override
    {
        // No pointer state is left for the next test.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    // A keeper on no bus, so the screen is the session's.
    std::unique_ptr<KioskScreen> keeper(bool touchScreen)
    {
        auto screen =
            std::make_unique<KioskScreen>(*fStore, QDBusConnection(QStringLiteral("no bus")));
        screen->setTouchScreenProbe([touchScreen] { return touchScreen; });
        return screen;
    }

    QTemporaryDir fDir;
    std::unique_ptr<SettingsStore> fStore;
};

} // namespace

TEST_F(KioskScreenTest, ThePointerIsHiddenAsTheSettingAndTheTouchScreenSay)
{
    const struct
    {
        const char *name;
        QVariant setting; // invalid: the factory value
        bool touchScreen;
        bool hidden;
    } cases[] = {
        {"the factory value at a touch screen", {}, true, true},
        {"the factory value with a mouse only", {}, false, false},
        {"auto at a touch screen", QStringLiteral("auto"), true, true},
        {"auto with a mouse only", QStringLiteral("auto"), false, false},
        {"on with a mouse only", QStringLiteral("on"), false, true},
        {"off at a touch screen", QStringLiteral("off"), true, false},
        {"an operator's yes", QStringLiteral("Yes"), false, true},
        {"a false boolean at a touch screen", false, true, false},
        {"a word of no meaning is auto", QStringLiteral("sometimes"), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting.isValid())
            fStore->setObject(c.setting, sPrefHideCursor);
        else
            fStore->removeObjectForKey(sPrefHideCursor);
        auto screen = keeper(c.touchScreen);
        screen->start();
        EXPECT_EQ(pointerHidden(), c.hidden);
        EXPECT_EQ(screen->cursorHidden(), c.hidden);
        screen->stop();
        EXPECT_FALSE(pointerHidden());
    }
}

TEST_F(KioskScreenTest, ThePointerFollowsTheSettingWhileTheStationRunsAndComesBackAtTheEnd)
{
    fStore->setObject(QStringLiteral("off"), sPrefHideCursor);
    auto screen = keeper(false);
    screen->start();
    EXPECT_FALSE(pointerHidden());
    fStore->setObject(QStringLiteral("on"), sPrefHideCursor);
    EXPECT_TRUE(pointerHidden());
    // Set again to the same: still one override, so one restore shows the pointer.
    fStore->setObject(QStringLiteral("yes"), sPrefHideCursor);
    fStore->setObject(QStringLiteral("auto"), sPrefHideCursor);
    EXPECT_FALSE(pointerHidden());
    fStore->setObject(QStringLiteral("on"), sPrefHideCursor);
    EXPECT_TRUE(pointerHidden());
    // Gone with the keeper, even without stop().
    screen.reset();
    EXPECT_FALSE(pointerHidden());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // A change after the end does nothing.
    fStore->setObject(QStringLiteral("off"), sPrefHideCursor);
    fStore->setObject(QStringLiteral("on"), sPrefHideCursor);
    EXPECT_FALSE(pointerHidden());
}

TEST_F(KioskScreenTest, WithoutAScreenSaverServiceOrAnXDisplayTheScreenIsTheSessions)
{
    auto screen = keeper(false);
    screen->start();
    EXPECT_EQ(screen->keeper(), KioskScreen::Keeper::Session);
    screen->stop();
}
