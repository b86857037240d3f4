#pragma once

#include "windows/TouchTargets.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QGridLayout;
class QPushButton;
class QStackedWidget;
class SettingsStore;

// The rules behind the on-screen keyboard, kept apart from the widget so they can be tested as
// tables.
namespace OnScreenKeyboardRules {

// Shown exactly when the station is worked by finger: the shared rule of "prefOnScreenKeyboard"
// and the touch screens.
using Mode = TouchTargets::Mode;
using TouchTargets::modeFromSetting;
inline bool isShown(Mode mode, bool hasTouchScreen)
{
    return TouchTargets::isFingerOperated(mode, hasTouchScreen);
}

// The thumb-sized key: at least 9 mm each way at the screen's physical density (a density the
// screen cannot have counts as 96 dpi), and never below the design's 64 pixels high and 48 wide
// (the width the pledge form leaves a row of twelve keys) times the scale the station window
// draws its form at on this screen.
inline constexpr qreal kMinimumKeyMillimetres = TouchTargets::kMinimumMillimetres;
inline constexpr int kMinimumKeyPixels = 64;
inline constexpr int kMinimumKeyWidthPixels = 48;
inline constexpr qreal kFallbackDpi = TouchTargets::kFallbackDpi;
using TouchTargets::saneDpi;
using TouchTargets::thumbInPixels;
int keySizeInPixels(qreal physicalDpi, qreal scale = 1.0);
int minimumKeyWidthInPixels(qreal physicalDpi, qreal scale = 1.0);
// The widest the keyboard gets: about 30 cm at the screen's physical density, so a large screen
// does not spread the keys beyond a guest's reach.
inline constexpr qreal kMaximumKeyboardMillimetres = 300.0;
int maximumWidthInPixels(qreal physicalDpi);

// The domain keys from "prefOnScreenKeyboardDomains": each text entry trimmed, lower-cased and
// without a leading "@", kept when it looks like a domain (letters, digits, "-" and at least one
// inner "."), duplicates dropped, at most kMaximumDomainKeys in the order given.
inline constexpr int kMaximumDomainKeys = 5;
QStringList domainKeys(const QVariantList &setting);

} // namespace OnScreenKeyboardRules

using TouchTargets::hasTouchScreen;

// The keyboard in the station window's form tab for guests at a touch screen: an e-mail layout
// (letters, digits, "@", ".", "-", "_", ",", ".com", a key per common address domain, shift,
// backspace, a key to the next field and a Send key), the same with a space bar, an apostrophe,
// "?" and "!" in place of the domain keys for a field that takes ordinary text, and a numeric pad
// for a field of dialable characters. The Send key sends the focused control the Return a
// hardware keyboard sends, so it does whatever Return does there.
// The layout follows the focused field of the form; a sheet over the window (the preferences, an
// alert), which covers the keyboard, leaves it as it is. The keys never take the focus: each sends
// the key events a hardware keyboard sends to the focused field, so the field's bindings,
// validators and the form's Return handling see the same input either way.
//
// It shows itself as "prefOnScreenKeyboard" says and takes its domain keys from
// "prefOnScreenKeyboardDomains", following both while the station runs.
class OnScreenKeyboard : public QWidget
{
    Q_OBJECT

public:
    enum class Layout { Email, Text, Digits };

    OnScreenKeyboard(SettingsStore &store, QWidget *parent = nullptr);

    Layout layout() const { return fLayout; }
    bool isShifted() const { return fShifted; }
    int keySize() const { return fKeySize; }
    // The key named name on the layout on show, or null. Names: the character a key types
    // ("a", "7", "@", "."), ".com", a domain key's "@domain", "shift", "backspace", "next",
    // "space", "send".
    QAbstractButton *key(const QString &name) const;
    // The names of the keys on the layout on show.
    QStringList keyNames() const;

    // Test seam: the touch-screen check that "auto" asks.
    void setTouchScreenProbe(std::function<bool()> probe);
    // Shows or hides the keyboard as the settings and the input devices say.
    void updateVisibility();
    // The scale the station window draws its form at: the keys follow it, never below 9 mm.
    void setScale(qreal scale);
    qreal scale() const { return fScale; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Key
    {
        QPushButton *button = nullptr;
        QString name;
        Layout layout;
    };

    QPushButton *addKey(QGridLayout *grid, Layout layout, const QString &name, const QString &label,
                        int row, int column, int span = 1);
    void buildLetters();
    void buildDigits();
    // Whether the pad has "+": for a mobile region other than the ten-digit one.
    bool showsPlusKey() const;
    void updatePlusKey();
    void rebuildDomains();
    void applyKeySize();
    void fitDomainLabels();
    void setShifted(bool shifted);
    void followFocus(QWidget *now);

    void typeText(const QString &text);
    void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // The field the keys type into: the focused line or text edit in this window, or null.
    QWidget *target() const;

    // One diagnostic line with every key of the layout on show and its place on the screen,
    // written once the keyboard or its layout settled after a change.
    void scheduleKeyReport();
    void reportKeys();

    SettingsStore &fStore;
    std::function<bool()> fTouchScreenProbe;
    QStackedWidget *fPages = nullptr;
    QWidget *fLettersPage = nullptr;
    QWidget *fDigitsPage = nullptr;
    QPushButton *fPlusKey = nullptr;
    QPushButton *fDigitsSend = nullptr;
    QGridLayout *fLettersGrid = nullptr;
    QWidget *fDomainRow = nullptr;
    QPushButton *fSpaceKey = nullptr;
    QList<Key> fKeys;
    QList<QPushButton *> fDomainKeys;
    Layout fLayout = Layout::Email;
    bool fShifted = false;
    int fKeySize = OnScreenKeyboardRules::kMinimumKeyPixels;
    int fKeyWidth = OnScreenKeyboardRules::kMinimumKeyWidthPixels;
    int fWordPixels = 23;
    qreal fScale = 1.0;
    int fGap = 8;
    QList<QPushButton *> fTextOnlyKeys;
    bool fReportPending = false;
    QString fLastReport;
    QList<QPointer<QWidget>> fWatchedAncestors;
};
