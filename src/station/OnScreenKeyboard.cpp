/*
 * Builds a touch keyboard from push buttons and turns clicks into key events for the control that
 * has the window's focus. Every button is entered in fKeys, the list that sizing, shifting, lookup
 * and the diagnostic report go through. Focus changes pick the layout in followFocus(), settings
 * changes update the visibility, the domain keys or the "+" key, and size changes go through
 * applyKeySize(), which refits the domain labels. Changes that may move a key call
 * scheduleKeyReport(), which gathers them into one report. Both pages must exist before domain
 * keys are built or sizes applied.
 */
#include "station/OnScreenKeyboard.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"
#include "windows/Sheets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace OnScreenKeyboardRules {

// The larger of two floors wins: the thumb size, which depends on the screen alone, and the design
// size, which shrinks with the form. At scale 0.5 the design asks for only 32 pixels, and the
// thumb size takes over wherever it is more.
int keySizeInPixels(qreal physicalDpi, qreal scale)
{
    return std::max(TouchTargets::thumbInPixels(physicalDpi), qRound(kMinimumKeyPixels * scale));
}

int minimumKeyWidthInPixels(qreal physicalDpi, qreal scale)
{
    return std::max(TouchTargets::thumbInPixels(physicalDpi),
                    qRound(kMinimumKeyWidthPixels * scale));
}

// At 96 dpi this is 300 / 25.4 * 96, or 1134 pixels.
int maximumWidthInPixels(qreal physicalDpi)
{
    return qRound(kMaximumKeyboardMillimetres / 25.4 * TouchTargets::saneDpi(physicalDpi));
}

QStringList domainKeys(const QVariantList &setting)
{
    // Each label starts and ends with a letter or digit, and there are at least two labels:
    // "example.com" matches, while "example", "-a.com" and "a..com" do not. Lower case is enough,
    // since the text is lowered before the match.
    static const QRegularExpression domain(
        QStringLiteral("^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+$"));
    QStringList keys;
    for (const QVariant &entry : setting) {
        // Other types are skipped, not converted: the number 1.5 would become the text "1.5",
        // which the pattern accepts.
        if (entry.typeId() != QMetaType::QString)
            continue;
        QString text = entry.toString().trimmed().toLower();
        // Only one "@" goes; a second one stays and makes the pattern fail.
        if (text.startsWith(u'@'))
            text.remove(0, 1);
        // Duplicates are looked for in the cleaned form, so "@Example.com" and "example.com" give
        // one key.
        if (!domain.match(text).hasMatch() || keys.contains(text))
            continue;
        keys.append(text);
        // Only accepted entries count towards the limit, so a bad entry does not cost a later one
        // its place.
        if (keys.size() == kMaximumDomainKeys)
            break;
    }
    return keys;
}

} // namespace OnScreenKeyboardRules

using namespace OnScreenKeyboardRules;

namespace {

constexpr int kColumns = 12;
// The gap between keys at scale 1, and the least one at any scale.
constexpr int kGap = 8;
constexpr int kLeastGap = 4;

// These names identify the special keys in fKeys and in the object names. Those of several
// characters are also passed over by setShifted(), which changes only keys named by a single
// letter.
const QString kShift = QStringLiteral("shift");
const QString kBackspace = QStringLiteral("backspace");
const QString kPlus = QStringLiteral("+");
const QString kNext = QStringLiteral("next");
const QString kSpace = QStringLiteral("space");
const QString kSend = QStringLiteral("send");

// A null widget gives false, because qobject_cast passes null through; target() relies on this
// when nothing has the focus.
bool isTextEntry(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget);
}

// The Qt key code a hardware keyboard reports for a printable ASCII character: the code of its
// upper-case form.
int keyCodeFor(QChar character)
{
    // Both "a" and "A" give 65, which is Qt::Key_A; "." has no other case and stays 46,
    // Qt::Key_Period.
    return character.toUpper().unicode();
}

} // namespace

OnScreenKeyboard::OnScreenKeyboard(SettingsStore &store, QWidget *parent)
    : QWidget(parent)
    , fStore(store)
    , fTouchScreenProbe(hasTouchScreen)
{
    setObjectName(QStringLiteral("onScreenKeyboard"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    fPages = new QStackedWidget(this);
    fPages->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(fPages);
    // The letters go in first because a stacked widget shows the first page it gets, and that has
    // to agree with fLayout, which starts as Email.
    buildLetters();
    buildDigits();

    connect(&fStore, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == sPrefOnScreenKeyboard)
            updateVisibility();
        else if (key == sPrefOnScreenKeyboardDomains)
            rebuildDomains();
        else if (key == sPrefMobileRegion) {
            // The "+" key decides how many columns Send spans, so the sizes are applied after it
            // and give Send the matching width.
            updatePlusKey();
            applyKeySize();
        }
    });
    // The signal covers the whole application; followFocus() sorts out the widgets of other
    // windows.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { followFocus(now); });

    // "auto" looks for a touch screen again each time the window comes up for a guest.
    if (QWidget *top = window(); top != this)
        top->installEventFilter(this);

    // Hidden until the settings say otherwise, so a station without it lays out as before.
    QWidget::setVisible(false);
    // The domain keys come before the sizes so that applyKeySize() reaches them too. The
    // visibility comes last, as it may show the keyboard at once.
    rebuildDomains();
    applyKeySize();
    updateVisibility();
}

// Makes a button, places it in the grid and enters it in fKeys. The "role" property is what the
// style sheet in applyKeySize() selects on, so a button without it would not look like a key.
QPushButton *OnScreenKeyboard::addKey(QGridLayout *grid, Layout layout, const QString &name,
                                      const QString &label, int row, int column, int span)
{
    auto *button = new QPushButton(label, grid->parentWidget());
    // A key that took the focus on a click would take it from the very field it is meant to type
    // into.
    button->setFocusPolicy(Qt::NoFocus);
    // In a dialog an auto-default button could answer Return in place of the form.
    button->setAutoDefault(false);
    button->setProperty("role", QStringLiteral("key"));
    button->setObjectName(QStringLiteral("oskKey_") + name);
    if (name == kBackspace)
        button->setAccessibleName(tr("Backspace"));
    else if (name == kNext)
        button->setAccessibleName(tr("Next field"));
    // The width is the key's, never its label's.
    button->setSizePolicy(layout == Layout::Digits ? QSizePolicy::Fixed : QSizePolicy::Ignored,
                          QSizePolicy::Fixed);
    grid->addWidget(button, row, column, 1, span);
    fKeys.append({button, name, layout});
    return button;
}

// Rows 0 to 3 each fill twelve columns: the ten digits and a two-column backspace, for example, or
// shift, nine characters and a two-column ".com". Row 4 holds either the domain row or the keys
// for ordinary text, with Send at its end.
void OnScreenKeyboard::buildLetters()
{
    fLettersPage = new QWidget(fPages);
    fLettersGrid = new QGridLayout(fLettersPage);
    fLettersGrid->setContentsMargins(0, 0, 0, 0);
    fLettersGrid->setSpacing(kGap);
    for (int column = 0; column < kColumns; ++column)
        fLettersGrid->setColumnStretch(column, 1);

    // Shift lasts for one letter. A digit or punctuation mark types as it is and leaves shift on
    // for the letter that follows.
    const auto character = [this](const QString &text, int row, int column) {
        QPushButton *button = addKey(fLettersGrid, Layout::Email, text, text, row, column);
        connect(button, &QPushButton::clicked, this, [this, text] {
            const bool upper = fShifted && text.at(0).isLetter();
            typeText(upper ? text.toUpper() : text);
            if (upper)
                setShifted(false);
        });
    };
    // Capturing by reference is fine here because the lambda runs only inside this function. The
    // click handlers outlive it, so they hold their text by value.
    const auto letters = [&](const QString &row, int rowIndex, int firstColumn) {
        for (int i = 0; i < row.size(); ++i)
            character(row.mid(i, 1), rowIndex, firstColumn + i);
    };

    letters(QStringLiteral("1234567890"), 0, 0);
    QPushButton *backspace =
        addKey(fLettersGrid, Layout::Email, kBackspace, QStringLiteral("⌫"), 0, 10, 2);
    letters(QStringLiteral("qwertyuiop-_"), 1, 0);
    letters(QStringLiteral("asdfghjkl@"), 2, 0);
    QPushButton *next = addKey(fLettersGrid, Layout::Email, kNext, tr("Next ›"), 2, 10, 2);
    QPushButton *shift = addKey(fLettersGrid, Layout::Email, kShift, QStringLiteral("⇧"), 3, 0);
    letters(QStringLiteral("zxcvbnm,."), 3, 1);
    QPushButton *dotCom = addKey(fLettersGrid, Layout::Email, QStringLiteral(".com"),
                                 QStringLiteral(".com"), 3, 10, 2);
    next->setProperty("kind", QStringLiteral("special"));
    for (QPushButton *glyph : {backspace, shift})
        glyph->setProperty("kind", QStringLiteral("glyph"));
    dotCom->setProperty("kind", QStringLiteral("word"));

    // Holding the key down repeats the click, and every repeat sends a full press and release.
    backspace->setAutoRepeat(true);
    connect(backspace, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Backspace, Qt::NoModifier, QString()); });
    connect(next, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")); });
    shift->setAccessibleName(tr("Shift"));
    shift->setCheckable(true);
    // A checkable button flips its own state on a click; setShifted() then sets it from fShifted,
    // so the two cannot drift apart.
    connect(shift, &QPushButton::clicked, this, [this] { setShifted(!fShifted); });
    connect(dotCom, &QPushButton::clicked, this, [this] { typeText(QStringLiteral(".com")); });

    fDomainRow = new QWidget(fLettersPage);
    // The width of this row decides the domain labels, so its Resize and Show events are watched
    // in eventFilter().
    fDomainRow->installEventFilter(this);
    auto *domainLayout = new QHBoxLayout(fDomainRow);
    domainLayout->setContentsMargins(0, 0, 0, 0);
    domainLayout->setSpacing(kGap);
    // Takes columns 0 to 9, the same cells as the apostrophe, "?", space and "!" keys below.
    // followFocus() shows only one of the two sets at a time.
    fLettersGrid->addWidget(fDomainRow, 4, 0, 1, kColumns - 2);
    // Ordinary text has the space bar in the domain keys' place, with the punctuation a
    // sentence needs on either side.
    for (const auto &[text, column] :
         {std::pair{QStringLiteral("'"), 0}, std::pair{QStringLiteral("?"), 1},
          std::pair{QStringLiteral("!"), 9}}) {
        QPushButton *button = addKey(fLettersGrid, Layout::Email, text, text, 4, column);
        connect(button, &QPushButton::clicked, this, [this, text] { typeText(text); });
        // The keyboard starts in the e-mail layout, where these keys do not belong.
        button->hide();
        fTextOnlyKeys.append(button);
    }
    fSpaceKey = addKey(fLettersGrid, Layout::Email, kSpace, tr("space"), 4, 2, 7);
    fSpaceKey->setProperty("kind", QStringLiteral("word"));
    fSpaceKey->hide();
    fTextOnlyKeys.append(fSpaceKey);
    connect(fSpaceKey, &QPushButton::clicked, this, [this] { typeText(QStringLiteral(" ")); });
    QPushButton *send = addKey(fLettersGrid, Layout::Email, kSend, tr("Send"), 4, 10, 2);
    send->setProperty("kind", QStringLiteral("send"));
    send->setAccessibleName(tr("Send"));
    connect(send, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); });

    fPages->addWidget(fLettersPage);
}

void OnScreenKeyboard::buildDigits()
{
    fDigitsPage = new QWidget(fPages);
    auto *grid = new QGridLayout(fDigitsPage);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kGap);
    // The pad sits in the middle, with room on both sides.
    grid->setColumnStretch(0, 1);
    // Columns 0 and 4 stay empty and share the spare width, which centres the three key columns.
    grid->setColumnStretch(4, 1);
    const QString digits = QStringLiteral("123456789");
    for (int i = 0; i < digits.size(); ++i) {
        const QString text = digits.mid(i, 1);
        // The fifth digit, "5", has i = 4 and lands in row 1, column 2, the middle of the pad.
        QPushButton *button = addKey(grid, Layout::Digits, text, text, i / 3, 1 + i % 3);
        connect(button, &QPushButton::clicked, this, [this, text] { typeText(text); });
    }
    QPushButton *backspace = addKey(grid, Layout::Digits, kBackspace, QStringLiteral("⌫"), 3, 1);
    QPushButton *zero =
        addKey(grid, Layout::Digits, QStringLiteral("0"), QStringLiteral("0"), 3, 2);
    QPushButton *next = addKey(grid, Layout::Digits, kNext, tr("Next ›"), 3, 3);
    backspace->setProperty("kind", QStringLiteral("glyph"));
    next->setProperty("kind", QStringLiteral("special"));
    backspace->setAutoRepeat(true);
    connect(backspace, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Backspace, Qt::NoModifier, QString()); });
    connect(zero, &QPushButton::clicked, this, [this] { typeText(QStringLiteral("0")); });
    connect(next, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")); });
    // "+" for a number with its country code, where mobile numbers are not the ten-digit ones.
    fPlusKey = addKey(grid, Layout::Digits, kPlus, QStringLiteral("+"), 4, 1);
    connect(fPlusKey, &QPushButton::clicked, this, [this] { typeText(QStringLiteral("+")); });
    // For now Send covers the cell of "+" as well; updatePlusKey() at the end of this function
    // settles which of them has it.
    fDigitsSend = addKey(grid, Layout::Digits, kSend, tr("Send"), 4, 1, 3);
    fDigitsSend->setProperty("kind", QStringLiteral("send"));
    fDigitsSend->setAccessibleName(tr("Send"));
    connect(fDigitsSend, &QPushButton::clicked, this,
            [this] { sendKey(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); });
    fPages->addWidget(fDigitsPage);
    updatePlusKey();
}

// A stored value that yields no region counts as the default one, so the pad has no "+" then.
bool OnScreenKeyboard::showsPlusKey() const
{
    return EntryRules::mobileRegion(fStore.objectForKey(sPrefMobileRegion))
               .value_or(EntryRules::kDefaultMobileRegion) != EntryRules::kDefaultMobileRegion;
}

// Moves Send between its two places and shows or hides "+". It does not touch widths:
// applyKeySize() has to follow, since Send's fixed width depends on the columns it spans.
void OnScreenKeyboard::updatePlusKey()
{
    auto *grid = static_cast<QGridLayout *>(fDigitsPage->layout());
    const bool plus = showsPlusKey();
    // This only takes the button out of the grid; it stays a child of the page and keeps its
    // connections.
    grid->removeWidget(fDigitsSend);
    fPlusKey->setVisible(plus);
    // Send spans the row, or the two columns beside "+".
    if (plus)
        grid->addWidget(fDigitsSend, 4, 2, 1, 2);
    else
        grid->addWidget(fDigitsSend, 4, 1, 1, 3);
}

void OnScreenKeyboard::rebuildDomains()
{
    for (QPushButton *button : std::as_const(fDomainKeys)) {
        // The entry leaves fKeys before the button is deleted, or the loops over fKeys would meet
        // a dangling pointer.
        fKeys.removeIf([button](const Key &key) { return key.button == button; });
        delete button;
    }
    fDomainKeys.clear();
    for (const QString &domain : domainKeys(fStore.arrayForKey(sPrefOnScreenKeyboardDomains))) {
        const QString text = u'@' + domain;
        auto *button = new QPushButton(text, fDomainRow);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setProperty("role", QStringLiteral("key"));
        // The properties are set before show(), because a style sheet does not look at a property
        // again once the widget has been polished.
        button->setProperty("kind", QStringLiteral("domain"));
        button->setObjectName(QStringLiteral("oskKey_") + text);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // A settings change may come without a new scale, so a new key takes the current sizes
        // here instead of waiting for applyKeySize().
        button->setFixedHeight(fKeySize);
        button->setMinimumWidth(fKeyWidth);
        fDomainRow->layout()->addWidget(button);
        // A child added to a parent already on screen stays hidden until it is shown. While the
        // row itself is hidden, this only marks the key to appear with it.
        button->show();
        connect(button, &QPushButton::clicked, this, [this, text] { typeText(text); });
        fKeys.append({button, text, Layout::Email});
        fDomainKeys.append(button);
    }
    fitDomainLabels();
    scheduleKeyReport();
}

// Recomputes everything that depends on the screen or the scale: key sizes, type sizes, gaps and
// the widest the keyboard may get. It can be called again at any time, as it sets each value
// afresh.
void OnScreenKeyboard::applyKeySize()
{
    const QScreen *screen =
        window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
    // Without a screen the density is 0, which the rules replace with their fallback.
    const qreal dpi = screen ? screen->physicalDotsPerInch() : 0;
    fKeySize = keySizeInPixels(dpi, fScale);
    fKeyWidth = minimumKeyWidthInPixels(dpi, fScale);
    setMaximumWidth(maximumWidthInPixels(dpi));
    // For 64-pixel keys the three type sizes come out as 28 for letters, 23 for words and 36 for
    // glyphs.
    const int letterPx = qRound(fKeySize * 0.44);
    const int wordPx = qRound(fKeySize * 0.36);
    // Kept as the largest size fitDomainLabels() may try.
    fWordPixels = wordPx;
    const int glyphPx = qRound(fKeySize * 0.56);
    // The :checked and :pressed rules weigh as much as those for a "kind", so they have to come
    // last to win, with :pressed after :checked. A pressed key trades its bottom border for a top
    // one of the same 4 pixels and so looks sunk without changing its height.
    setStyleSheet(
        QStringLiteral(
            "QPushButton[role=\"key\"] { color: #111827; background-color: #f3f4f6; border: 0;"
            " border-bottom: 4px solid #9ca3af; border-radius: 12px; font-size: %1px;"
            " font-weight: 600; padding: 0 4px; }"
            "QPushButton[role=\"key\"][kind=\"special\"] { background-color: #cbd5e1;"
            " border-bottom-color: #64748b; font-size: %2px; }"
            "QPushButton[role=\"key\"][kind=\"glyph\"] { background-color: #cbd5e1;"
            " border-bottom-color: #64748b; font-size: %3px; }"
            "QPushButton[role=\"key\"][kind=\"word\"] { font-size: %2px; }"
            "QPushButton[role=\"key\"][kind=\"domain\"] { color: #1e3a8a; background-color: "
            "#dbeafe;"
            " border-bottom-color: #60a5fa; font-size: %2px; }"
            "QPushButton[role=\"key\"][kind=\"send\"] { color: #ffffff; background-color: #2563eb;"
            " border-bottom-color: #1e3a8a; font-size: %2px; }"
            "QPushButton[role=\"key\"]:checked { color: #ffffff; background-color: #1d4ed8;"
            " border-bottom-color: #1e3a8a; }"
            "QPushButton[role=\"key\"]:pressed { color: #ffffff; background-color: #2563eb;"
            " border-bottom: 0; border-top: 4px solid #1e40af; }")
            .arg(letterPx)
            .arg(wordPx)
            .arg(glyphPx));

    const int rows = 5;
    // At scale 0.4 the gap would round to 3 pixels; the lower limit makes it 4.
    fGap = std::max(kLeastGap, qRound(kGap * fScale));
    for (QLayout *grid : std::initializer_list<QLayout *>{fLettersGrid, fDomainRow->layout(),
                                                          fDigitsPage->layout()})
        grid->setSpacing(fGap);
    // With 64-pixel keys and a gap of 8 this is 5 * 64 + 4 * 8 = 352, and the pad's keys come out
    // at (352 - 32) / 5 = 64.
    const int height = rows * fKeySize + (rows - 1) * fGap;
    // The pad's five rows fill the same height, so the photo keeps its size when the mobile
    // field takes the focus.
    const int padKey = (height - 4 * fGap) / 5;
    // Forgetting the recorded size makes fitDomainLabels() write each label's style again, even
    // when it arrives at the same number.
    for (QPushButton *button : std::as_const(fDomainKeys))
        button->setProperty("labelPixels", QVariant());
    for (const Key &key : std::as_const(fKeys)) {
        if (key.layout == Layout::Digits) {
            key.button->setFixedHeight(padKey);
            // The Send key spans the pad's three columns, or two beside "+".
            const int columns = key.name == kSend ? (showsPlusKey() ? 2 : 3) : 1;
            // A pad key is two key sizes wide, and a spanning key also covers the gaps between its
            // columns. With 64-pixel keys and a gap of 8, Send is 3 * 128 + 2 * 8 = 400 wide, or 2
            // * 128 + 8 = 264 beside "+".
            key.button->setFixedWidth(columns * 2 * fKeySize + (columns - 1) * fGap);
        } else {
            key.button->setFixedHeight(fKeySize);
            key.button->setMinimumWidth(fKeyWidth);
        }
    }
    fitDomainLabels();
    scheduleKeyReport();
}

// An empty probe is allowed and counts as no touch screen.
void OnScreenKeyboard::setTouchScreenProbe(std::function<bool()> probe)
{
    fTouchScreenProbe = std::move(probe);
    updateVisibility();
}

void OnScreenKeyboard::setScale(qreal scale)
{
    // An unchanged scale stops here, which saves a new style sheet and another pass over all the
    // keys.
    if (qFuzzyCompare(scale, fScale))
        return;
    fScale = scale;
    applyKeySize();
}

void OnScreenKeyboard::updateVisibility()
{
    const QVariant setting = fStore.objectForKey(sPrefOnScreenKeyboard);
    const bool touch = fTouchScreenProbe && fTouchScreenProbe();
    const bool shown = isShown(modeFromSetting(setting), touch);
    // isHidden() tells what was asked of this widget, while isVisible() would also be false just
    // because the window is not up yet. Comparing with it means that only a real change goes on to
    // the log line.
    if (shown == !isHidden())
        return;
    setVisible(shown);
    diagDebug(QStringLiteral("On-screen keyboard %1 (setting \"%2\", touch screen: %3)")
                  .arg(shown ? QStringLiteral("shown") : QStringLiteral("hidden"),
                       setting.isValid() ? setting.toString() : QStringLiteral("auto"),
                       touch ? QStringLiteral("yes") : QStringLiteral("no")));
    // A window can have a focus widget without being active, and then no focusChanged has been
    // sent. Asking for it here gives the keyboard the right layout from the start.
    if (shown)
        followFocus(window()->focusWidget());
}

void OnScreenKeyboard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window may have come up on another screen than the one the sizes were worked out for.
    applyKeySize();
    // The keys' places on the screen change with any ancestor's geometry.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // The keyboard can be shown many times, but an ancestor is entered once. The list holds
        // guarded pointers, so the entry of a deleted ancestor turns null and cannot be mistaken
        // for a new widget at the same address.
        if (fWatchedAncestors.contains(ancestor))
            continue;
        ancestor->installEventFilter(this);
        fWatchedAncestors.append(ancestor);
    }
    scheduleKeyReport();
}

bool OnScreenKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    // Top-level windows can change when the keyboard is given a new parent, so window() is asked
    // at the time of the event.
    if (watched == window() && event->type() == QEvent::Show)
        updateVisibility();
    // A row that comes back at the size it left with gets no resize: its labels may have been
    // fitted for another scale while it was away.
    if (watched == fDomainRow && event->type() == QEvent::Resize)
        fitDomainLabels();
    // The fit shows and hides keys in this same row, so it waits until the Show event has been
    // dealt with.
    if (watched == fDomainRow && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] { fitDomainLabels(); });
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        scheduleKeyReport();
    // The base class filters nothing out, so the watched widgets still get all their events.
    return QWidget::eventFilter(watched, event);
}

void OnScreenKeyboard::fitDomainLabels()
{
    // One type size for every domain key, as large as the row allows; a row too narrow for
    // them all at a legible size (the pledge form leaves less room than the e-mail form) drops
    // keys from the end of the list instead.
    constexpr int kSmallestLegible = 20;
    // The style sheet pads a label by 4 pixels on each side, so 8 of these 16 are spare.
    constexpr int kLabelMargin = 16;
    const int row = fDomainRow->width();
    // Not laid out yet: the resize that lays it out comes back here.
    if (!fDomainRow->testAttribute(Qt::WA_WState_Visible) || row <= 0)
        return;
    int shown = 0;
    int pixels = kSmallestLegible;
    // Tries all the keys first and drops one from the end each round until a size fits. With no
    // domain keys the loop does not run, so first() below is not called on an empty list.
    for (int count = int(fDomainKeys.size()); count > 0 && shown == 0; --count) {
        // In a row of 600 pixels with a gap of 8, five keys leave (600 - 32) / 5 - 16 = 97 pixels
        // for a label, and four leave (600 - 24) / 4 - 16 = 128.
        const int room = (row - (count - 1) * fGap) / count - kLabelMargin;
        // Keys drawn small for a small screen keep the size of their other words' labels.
        const int smallest = std::min(kSmallestLegible, fWordPixels);
        // Goes down from the word size, so the first size that fits is the largest. A single key
        // may go down to 12 pixels, because there is no other key left to drop.
        for (int px = fWordPixels; px >= (count == 1 ? 12 : smallest); --px) {
            QFont font = fDomainKeys.first()->font();
            font.setPixelSize(px);
            // The same weight as the 600 in the style sheet; measuring a lighter face would make
            // labels seem narrower than they are drawn.
            font.setWeight(QFont::DemiBold);
            const QFontMetrics metrics(font);
            const bool fits = std::all_of(
                fDomainKeys.begin(), fDomainKeys.begin() + count, [&](const QPushButton *button) {
                    return metrics.horizontalAdvance(button->text()) <= room;
                });
            if (fits) {
                shown = count;
                pixels = px;
                break;
            }
        }
    }
    for (int i = 0; i < fDomainKeys.size(); ++i) {
        QPushButton *button = fDomainKeys.at(i);
        // The first key stays visible even when no size fitted and shown is still 0.
        button->setVisible(i < std::max(shown, 1));
        // A new style sheet makes Qt style the button again, so it is set only when the size
        // differs from the one recorded.
        if (button->property("labelPixels").toInt() == pixels)
            continue;
        button->setProperty("labelPixels", pixels);
        // A widget's own style sheet takes precedence over its parent's, so this size replaces the
        // one for domain keys in applyKeySize().
        button->setStyleSheet(QStringLiteral("QPushButton { font-size: %1px; }").arg(pixels));
    }
    scheduleKeyReport();
}

void OnScreenKeyboard::setShifted(bool shifted)
{
    fShifted = shifted;
    // Only the labels change. The names stay in lower case, so key("a") finds its button whether
    // or not shift is on.
    for (const Key &key : std::as_const(fKeys)) {
        if (key.name == kShift)
            key.button->setChecked(shifted);
        else if (key.layout == Layout::Email && key.name.size() == 1 && key.name.at(0).isLetter())
            key.button->setText(shifted ? key.name.toUpper() : key.name);
    }
}

// Picks the layout from the input hints, with the numeric ones first, and only then from the kind
// of widget. A control that is neither hinted nor a text field, such as a button, leaves the
// layout as it was.
void OnScreenKeyboard::followFocus(QWidget *now)
{
    // A sheet's controls are over the keyboard, out of its reach: its keys stay those of the
    // form's field, which has the focus again once the sheet closes.
    if (!now || now->window() != window() || Sheets::dialogOf(now))
        return;
    Layout layout = fLayout;
    const Qt::InputMethodHints hints = now->inputMethodHints();
    if (hints & (Qt::ImhDialableCharactersOnly | Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly))
        layout = Layout::Digits;
    else if (hints & Qt::ImhEmailCharactersOnly)
        layout = Layout::Email;
    else if (isTextEntry(now))
        layout = Layout::Text;
    if (layout == fLayout)
        return;
    fLayout = layout;
    // The e-mail and text layouts share the letters page and differ only in the bottom row, which
    // the next lines switch.
    fPages->setCurrentWidget(layout == Layout::Digits ? fDigitsPage : fLettersPage);
    fDomainRow->setVisible(layout != Layout::Text);
    for (QPushButton *button : std::as_const(fTextOnlyKeys))
        button->setVisible(layout == Layout::Text);
    scheduleKeyReport();
}

// Asks the window for its focus widget, not the application, so a field is found even while the
// window is not the active one.
QWidget *OnScreenKeyboard::target() const
{
    QWidget *focused = window()->focusWidget();
    return isTextEntry(focused) ? focused : nullptr;
}

// Each character goes as its own press and release, so ".com" reaches the field as four
// keystrokes.
void OnScreenKeyboard::typeText(const QString &text)
{
    for (const QChar character : text) {
        // "A", "@" and "_" go with the Shift modifier. The key code is the same for both cases of
        // a letter, so the modifier and the text tell them apart.
        const bool shifted = character.isUpper() || character == u'@' || character == u'_';
        sendKey(keyCodeFor(character), shifted ? Qt::ShiftModifier : Qt::NoModifier,
                QString(character));
    }
}

void OnScreenKeyboard::sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // The keys to the next field and to send work from any control; the others only type into
    // a field.
    const bool anyControl = key == Qt::Key_Tab || key == Qt::Key_Return;
    QWidget *receiver = anyControl ? window()->focusWidget() : target();
    if (!receiver)
        return;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent() returns only when the press has been handled, so the focus read next is already
    // the new one. It does not take ownership either, which is why the events can live on the
    // stack.
    QCoreApplication::sendEvent(receiver, &press);
    // The press may have moved the focus (the key to the next field): the release goes where
    // the hardware key's release would.
    QWidget *releaseReceiver = window()->focusWidget() ? window()->focusWidget() : receiver;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(releaseReceiver, &release);
}

// A name can be on both pages, as "1", "backspace" and "send" are, so the page on show decides.
// isHidden() is used so that the answer does not depend on the window being up, and the parent is
// checked because hiding the domain row does not mark the keys inside it as hidden.
QAbstractButton *OnScreenKeyboard::key(const QString &name) const
{
    for (const Key &key : fKeys) {
        if (key.name != name)
            continue;
        const bool onPage = (key.layout == Layout::Digits) == (fLayout == Layout::Digits);
        if (onPage && !key.button->isHidden() && !key.button->parentWidget()->isHidden())
            return key.button;
    }
    return nullptr;
}

QStringList OnScreenKeyboard::keyNames() const
{
    QStringList names;
    for (const Key &key : fKeys) {
        // Going through key() keeps the two in agreement: each name listed here is one that key()
        // finds.
        if (this->key(key.name) == key.button)
            names.append(key.name);
    }
    return names;
}

// Several changes in one turn of the event loop, such as a resize that moves many widgets, end in
// a single report.
void OnScreenKeyboard::scheduleKeyReport()
{
    if (fReportPending || isHidden())
        return;
    fReportPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the report, because its layout pass can itself move or resize widgets,
        // and those events must be able to ask for another one.
        fReportPending = false;
        reportKeys();
    });
}

void OnScreenKeyboard::reportKeys()
{
    // The keyboard may have been hidden between the request and this call.
    if (!isVisible())
        return;
    // Lay the window out now, every widget's layout from the window down to the keys, so the
    // places written are the ones the keys take.
    QList<QWidget *> chain;
    // Prepending puts the window first, since a widget's layout can only hand out the space its
    // parent has already given it.
    for (QWidget *widget = this; widget; widget = widget->parentWidget())
        chain.prepend(widget);
    chain.append(findChildren<QWidget *>());
    for (QWidget *widget : std::as_const(chain)) {
        if (QLayout *layout = widget->layout()) {
            // A page of the stack that just came to the front waits for its first geometry.
            layout->invalidate();
            layout->activate();
        }
    }
    const QScreen *screen = window()->screen();
    const qreal dpi = screen ? screen->physicalDotsPerInch() : 0;
    QStringList places;
    for (const QString &name : keyNames()) {
        // Not null, as keyNames() lists only what key() finds and nothing changes the layout in
        // between.
        const QAbstractButton *button = key(name);
        const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
        // An entry reads like "a=100,700,64,64": left, top, width and height, with the position in
        // screen coordinates. No key name contains a "%", so the later arg() calls cannot replace
        // anything inside a name.
        places.append(QStringLiteral("%1=%2,%3,%4,%5")
                          .arg(name)
                          .arg(topLeft.x())
                          .arg(topLeft.y())
                          .arg(button->width())
                          .arg(button->height()));
    }
    // Indexed by the value of Layout, so the order here has to stay that of the enum: Email, Text,
    // Digits.
    static const char *const kLayoutNames[] = {"email", "text", "digits"};
    const QString report =
        QStringLiteral("On-screen keyboard keys: %1, %2 px keys at %3 dpi (screen says %4): %5")
            .arg(QLatin1String(kLayoutNames[static_cast<int>(fLayout)]))
            .arg(fKeySize)
            .arg(saneDpi(dpi), 0, 'f', 1)
            .arg(dpi, 0, 'f', 1)
            .arg(places.join(u' '));
    // Keys that are where they were write no new line. This also ends the round in which a
    // report's own layout pass asks for another report.
    if (report == fLastReport)
        return;
    fLastReport = report;
    diagDebug(report);
}
