// The order in which the window's set-up acts, seen through the window's operations.

#include "StationFixture.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QDir>

namespace {

// Writes down every window operation the controller asks for, in order.
class RecordingUi final : public StationWindowUi
{
public:
    // The recorder keeps a reference and not a copy, so a test can read the entries after the
    // recorder itself has been moved into the controller. The list has to outlive that controller.
    explicit RecordingUi(QStringList &calls)
        : fCalls(calls)
    {
    }

    void showErrorAlert(const QString &, int, const QString &description, const QString &) override
    {
        fCalls.append(QStringLiteral("error alert: ") + description);
    }
    void showOneStepAlert(const QString &message, const QString &, const QString &, const QString &,
                          std::function<void(int)>) override
    {
        // The callback is dropped, so no answer ever comes back from this window and whatever
        // hangs on one does not run. Both kinds of alert write the same prefix, which leaves the
        // expected lists independent of how the alert was put together.
        fCalls.append(QStringLiteral("alert: ") + message);
    }
    void showBuiltAlert(const QString &message, const QString &, const QStringList &,
                        std::function<void(int)>) override
    {
        fCalls.append(QStringLiteral("alert: ") + message);
    }
    void withdrawAlert(const QString &message) override
    {
        fCalls.append(QStringLiteral("withdraw %1").arg(message));
    }
    void beep() override { fCalls.append(QStringLiteral("beep")); }
    void bringToFront() override { fCalls.append(QStringLiteral("bring to front")); }
    void selectTab(int index) override { fCalls.append(QStringLiteral("tab %1").arg(index)); }
    void setPhoto(const QImage &image) override
    {
        fCalls.append(image.isNull() ? QStringLiteral("no photo") : QStringLiteral("photo"));
    }
    // A fixed size that is not written down, so asking for it leaves no trace in the compared
    // lists.
    QSize photoSize() const override { return {640, 480}; }
    void setEnabled(Control control, bool enabled) override
    {
        // Turning off Control::SubmitButton gives "submit off". A control that is neither the
        // mobile field nor the submit button is written as "form".
        fCalls.append(QStringLiteral("%1 %2").arg(
            control == Control::MobileField    ? QStringLiteral("mobile")
            : control == Control::SubmitButton ? QStringLiteral("submit")
                                               : QStringLiteral("form"),
            enabled ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // Neither this entry nor "mark" says which field was meant, so the lists can only pin when it
    // happened.
    void focus(Field) override { fCalls.append(QStringLiteral("focus")); }
    void markField(Field, const QString &) override { fCalls.append(QStringLiteral("mark")); }
    // Clearing the fields takes their marks off too; no order depends on it.
    void clearFieldMarks() override {}
    // The guest's turn plays no part in the set-up.
    void showSentConfirmation(const QStringList &, bool) override {}
    void endSentConfirmation() override {}
    void showIdlePrompt(int, std::function<void()>) override {}
    void updateIdlePrompt(int) override {}
    void closeIdlePrompt() override {}
    bool sheetOnShow() const override { return false; }
    void setGuestActivityHandler(std::function<void()>) override {}
    void setHidesOnDeactivate(bool hides) override
    {
        // The bool goes into the text as a number, hence "1" and "0" in the expected entries.
        fCalls.append(QStringLiteral("hides on deactivate %1").arg(hides));
    }
    void setLevel(Level level) override
    {
        fCalls.append(level == Level::Normal   ? QStringLiteral("level normal")
                      : level == Level::Status ? QStringLiteral("level status")
                                               : QStringLiteral("level screen saver"));
    }
    // Answers from what show() and makeKeyAndOrderFront() have set, so the controller finds a
    // hidden window at first, as the expected "show" before the folder alert needs.
    bool isVisible() const override { return fVisible; }
    void show() override
    {
        fVisible = true;
        fCalls.append(QStringLiteral("show"));
    }
    void makeKeyAndOrderFront() override
    {
        fVisible = true;
        fCalls.append(QStringLiteral("key and front"));
    }
    void moveToMainMonitor() override { fCalls.append(QStringLiteral("main monitor")); }
    void hideApplication() override { fCalls.append(QStringLiteral("hide")); }
    void setMenuBarVisible(bool visible) override
    {
        fCalls.append(QStringLiteral("menu bar %1").arg(visible));
    }
    void activateApplication() override { fCalls.append(QStringLiteral("activate")); }

private:
    QStringList &fCalls;
    bool fVisible = false;
};

class SetUpOrderTest : public StationFixture
{
protected:
    // Builds a controller, lets it go again and returns what its constructor asked of the window.
    // Each call has a new recorder and list, but the settings and the notification center are
    // shared, so what a test changes between two calls shows in the second.
    QStringList setUp()
    {
        // Declared before the controller so that it is destroyed after it; the recorder inside
        // writes through a reference to this list.
        QStringList calls;
        NorvaleWindowController controller(std::make_unique<RecordingUi>(calls), &fCenter);
        return calls;
    }
};

} // namespace

TEST_F(SetUpOrderTest, TheFormIsClearedAndTheFolderCheckedBeforeTheWindowComesToTheFront)
{
    // Has to be set before the controller is built, since the first entry of the tail shows the
    // value found during set-up.
    store().setBool(true, sPrefEmailWindowHidesOnDeactivate);
    // These six entries are the same with and without the folder, so a missing folder must not cut
    // the set-up short. Both level changes are listed because their order counts too.
    const QStringList tail = {
        QStringLiteral("hides on deactivate 1"), QStringLiteral("level screen saver"),
        QStringLiteral("level status"),          QStringLiteral("menu bar 0"),
        QStringLiteral("main monitor"),          QStringLiteral("key and front")};
    const QStringList head = {QStringLiteral("no photo"), QStringLiteral("mobile off"),
                              QStringLiteral("submit off")};
    // The fixture has made the upload folder, so the check ends quietly on tab 0: 3 + 1 + 6 = 10
    // entries.
    EXPECT_EQ(setUp(), head + QStringList{QStringLiteral("tab 0")} + tail);

    // Only the folder goes; the preference still names it and still calls it valid. The set-up
    // therefore has to look at the disk to notice.
    ASSERT_TRUE(QDir(webFolder()).removeRecursively());
    // The folder alert comes on a window that is shown for it, then the two beeps and tab 1.
    const QStringList missing = {
        QStringLiteral("show"), QStringLiteral("alert: ALERT - Missing Required Folder(s)."),
        QStringLiteral("beep"), QStringLiteral("beep"), QStringLiteral("tab 1")};
    EXPECT_EQ(setUp(), head + missing + tail);
}

// Hiding while another application is active follows the preferences' box while the station
// runs, not only from the next start.
TEST_F(SetUpOrderTest, HidingOnDeactivationFollowsTheSettingWhileTheStationRuns)
{
    QStringList calls;
    NorvaleWindowController controller(std::make_unique<RecordingUi>(calls), &fCenter);
    // Drops the entries of the set-up, leaving only what the two changes below cause.
    calls.clear();
    // Nothing waits between these changes and the check, so each has to reach the window without a
    // turn of the event loop.
    store().setBool(true, sPrefEmailWindowHidesOnDeactivate);
    store().setBool(false, sPrefEmailWindowHidesOnDeactivate);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("hides on deactivate 1"),
                                  QStringLiteral("hides on deactivate 0")}));
}
