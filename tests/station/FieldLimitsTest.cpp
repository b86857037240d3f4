// Every field a guest can type in holds what its use needs and no more, whichever way the text
// comes: typed, pasted, tapped on the on-screen keyboard or written to its setting from a shell.
// A full field still takes a deletion and then new text at once.

#include "StationFixture.h"

#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/OnScreenKeyboard.h"
#include "station/StationWindow.h"
#include "windows/PinPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// The field must be a QLineEdit or a QPlainTextEdit. The second cast is used without a check, so a
// row with another kind of widget would need its own branch here.
QString textOf(const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field))
        return line->text();
    return qobject_cast<const QPlainTextEdit *>(field)->toPlainText();
}

// "0123456789012…", length characters.
QString digits(qsizetype length)
{
    QString text;
    text.reserve(length);
    // The digits run on from 9 to 0, so the first m characters of a longer run equal digits(m).
    // The tests rely on this: digits(64) cut to 32 characters is expected to equal digits(32).
    for (qsizetype i = 0; i < length; ++i)
        text.append(QChar(char16_t(u'0' + i % 10)));
    return text;
}

void paste(QWidget *field, const QString &text)
{
    // Going through the clipboard and Ctrl+V makes the field run its own paste handling, which
    // setting the text from code would not do. Whatever was on the clipboard is replaced.
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Drags text from another program onto the field and drops it.
void drop(QWidget *field, const QString &text)
{
    auto *edit = qobject_cast<QPlainTextEdit *>(field);
    // A QPlainTextEdit is a scroll area and takes its drag events on the viewport, while a line
    // edit takes them itself.
    QWidget *target = edit ? edit->viewport() : field;
    // Both events only point to this object. It may live on the stack because sendEvent delivers
    // them before it returns.
    QMimeData mime;
    mime.setText(text);
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A failure here leaves only this function, not the calling test, which goes on to compare the
    // field's text and fails there too.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

class FieldLimitsTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be asked
        // for here before the store is used.
        if (HasFatalFailure())
            return;
        store().setBool(true, sPrefMustConfirmEmail);
        store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
        // Drops reach the fields too.
        store().setBool(false, sPrefKioskLockdown);
    }
};

} // namespace

TEST_F(FieldLimitsTest, EachGuestFieldHoldsItsLimitWhateverComesAndStaysResponsive)
{
    // The launch comes first because the prompt and the rows below all take the window.
    launchWithPhoto();
    PinPrompt pinPrompt(QStringLiteral("quit the station"), OperatorPinGuard(store()), &window());
    struct Row
    {
        const char *name;
        // A function rather than a pointer, so that the widget is fetched when its row runs, after
        // the form kind has been switched for it.
        std::function<QWidget *()> field;
        int limit;
        QString key; // its setting; none for the PIN, whose keys are the prompt's own pad
        bool pledgeForm;
        // It serves as a typed key and also names the key to tap: "b" on the on-screen keyboard,
        // "pinKey6" on the PIN pad.
        QChar more; // a character the field takes
    };
    StationWindow &w = window();
    // The lambdas hold references to the window and the prompt, so both must outlive the loop.
    // Some fields share one setting across the two forms with different limits, such as 254 and
    // 4096 characters for the e-mail setting.
    const Row rows[] = {
        {"e-mail address", [&] { return w.emailField(); }, 254, sPrefEmailStringKey, false, u'b'},
        {"e-mail address again", [&] { return w.confirmEmailField(); }, 254,
         sPrefConfirmEmailStringKey, false, u'b'},
        {"mobile number", [&] { return w.mobileField(); }, 32, sPrefMobileStringKey, false, u'6'},
        {"owner's name", [&] { return w.ownersNameField(); }, 256, sPrefOwnersNameStringKey, true,
         u'b'},
        {"kind of ownership", [&] { return w.ownershipTypeField(); }, 256,
         sPrefOwnershipTypeStringKey, true, u'b'},
        {"owned for", [&] { return w.ownershipLengthField(); }, 256, sPrefOwnershipLengthStringKey,
         true, u'b'},
        {"pledge form's mobile number", [&] { return w.brindleMobileField(); }, 32,
         sPrefMobileStringKey, true, u'6'},
        {"pledge", [&] { return w.ownersPledgeField(); }, 4000, sPrefOwnersPledgeStringKey, true,
         u'b'},
        {"e-mail addresses", [&] { return w.brindleEmailField(); }, 4096, sPrefEmailStringKey, true,
         u'b'},
        {"e-mail addresses again", [&] { return w.brindleConfirmEmailField(); }, 4096,
         sPrefConfirmEmailStringKey, true, u'b'},
        {"operator PIN", [&] { return pinPrompt.field(); }, OperatorPin::kMaxDigits, QString(),
         false, u'6'},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // This has to precede row.field() and the visibility check, since the field must be on the
        // form that is now on show.
        store().setObject(row.pledgeForm ? kStationFormKindPledge : kStationFormKindEmail,
                          sPrefStationFormKind);
        if (row.key.isEmpty())
            pinPrompt.open();
        QWidget *field = row.field();
        ASSERT_TRUE(field->isVisible());
        ASSERT_TRUE(field->isEnabled());
        field->setFocus(Qt::OtherFocusReason);
        // A tap on the on-screen keyboard is given a key but no field, so the focus has to have
        // arrived before anything is sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
        const auto stored = [&] {
            return row.key.isEmpty() ? QString() : store().stringForKey(row.key);
        };
        // The field and its setting must agree after each step. The PIN has no setting in its row,
        // so only its text is compared.
        const auto expectShown = [&](const QString &expected) {
            EXPECT_EQ(textOf(field), expected);
            if (!row.key.isEmpty()) {
                EXPECT_EQ(stored(), expected);
            }
        };

        // Typed beyond the limit: what fits, then nothing.
        const QString start = digits(row.limit - 3);
        // Pasting all but the last three characters spares thousands of key presses in the long
        // fields.
        paste(field, start);
        expectShown(start);
        // Six keys are sent where three fit. With a limit of 32, 29 characters are there already,
        // so three of the keys are taken and the other three must change nothing.
        QTest::keyClicks(field, QString(6, row.more));
        const QString full = start + QString(3, row.more);
        expectShown(full);
        // A paste into the full field brings nothing; over a selection it brings what fits.
        paste(field, digits(2 * row.limit));
        expectShown(full);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        // The leading 9 tells the new text from the old one, which began with 0. With a limit of
        // 32 the result is the 9 and then 31 digits, so a paste that was ignored would show.
        paste(field, QStringLiteral("9") + digits(2 * row.limit));
        const QString pasted = QStringLiteral("9") + digits(row.limit - 1);
        expectShown(pasted);

        // Still responsive: a deletion, then a character in its place, from either keyboard.
        QTest::keyClick(field, Qt::Key_Backspace);
        expectShown(pasted.chopped(1));
        QTest::keyClick(field, row.more.toLatin1());
        expectShown(pasted.chopped(1) + row.more);
        // Taps reach the two kinds of row differently: fields with a setting use the on-screen
        // keyboard, the PIN uses the prompt's own buttons, found by object name. The assertion
        // leaves only this lambda when a button is missing.
        const auto tapKey = [&](const QString &keyboardKey, const QString &padKey) {
            if (!row.key.isEmpty()) {
                tap({keyboardKey});
                return;
            }
            auto *key = pinPrompt.findChild<QPushButton *>(padKey);
            ASSERT_NE(key, nullptr) << padKey.toStdString();
            key->click();
        };
        const auto tapMore = [&] {
            tapKey(QString(row.more), QStringLiteral("pinKey") + row.more);
        };
        // The field is full again at this point, so this tap must change nothing.
        tapMore();
        expectShown(pasted.chopped(1) + row.more);
        // The backspace frees one place. The first tap after it fills that place and the second
        // must be ignored, so the text ends as it was.
        tapKey(QStringLiteral("backspace"), QStringLiteral("pinBackspaceKey"));
        tapMore();
        tapMore();
        expectShown(pasted.chopped(1) + row.more);

        if (!row.key.isEmpty()) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Delete);
            expectShown(QString());
            // The field was emptied just before, so the whole limit is free and the first half of
            // the dropped text must fit exactly.
            drop(field, digits(2 * row.limit));
            expectShown(digits(row.limit));

            // A huge value written to the setting from a shell shows cut to the field; the
            // setting keeps it until the guest edits the field.
            const QString huge = digits(1'000'000);
            store().setObject(huge, row.key);
            EXPECT_EQ(textOf(field), huge.left(row.limit));
            EXPECT_EQ(stored(), huge);
            // The field already shows as much as it holds, so this key is refused. The setting
            // must not be overwritten with the shortened text just because a key was pressed.
            QTest::keyClick(field, row.more.toLatin1());
            EXPECT_EQ(stored(), huge) << "a key that did not fit changes nothing";
            // The cursor is sent to the end so that the backspace takes the last character. That
            // is a real edit, and the setting now follows the shortened text.
            QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            expectShown(huge.left(row.limit - 1));
            // The next row pastes into a field it expects to be empty, and another row may use
            // this same setting on the other form.
            store().setObject(QString(), row.key);
        } else {
            pinPrompt.reject();
        }
    }
}

TEST_F(FieldLimitsTest, DoublingThePledgeByCopyAndPasteStopsAtItsLimit)
{
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    launchWithPhoto();
    QPlainTextEdit *pledge = window().ownersPledgeField();
    pledge->setFocus(Qt::OtherFocusReason);
    const QString sentence = QStringLiteral("I pledge to plant a tree.\n");
    // The sentence is typed without its line break, which is then entered with the Return key as a
    // guest would.
    QTest::keyClicks(pledge, sentence.chopped(1));
    QTest::keyClick(pledge, Qt::Key_Return);
    ASSERT_EQ(pledge->toPlainText(), sentence);
    QString expected = sentence;
    // 26 characters doubled twelve times would be over a hundred thousand.
    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE(round);
        // Ctrl+End after the copy drops the selection and moves behind the text. Without it the
        // paste would replace the selected text with itself and nothing would grow.
        QTest::keyClick(pledge, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(pledge, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(pledge, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(pledge, Qt::Key_V, Qt::ControlModifier);
        // A paste that is too long is cut, not refused. Seven rounds give 3328 characters, the
        // eighth has room for only 672 more, and rounds nine to twelve paste into a full field.
        expected = (expected + expected).left(4000);
        EXPECT_EQ(pledge->toPlainText(), expected);
        EXPECT_EQ(pledge->textCursor().position(), expected.size()) << "after what was pasted";
    }
    ASSERT_EQ(expected.size(), 4000);
    // A copy, because replace() changes the string in place and the text with its line breaks is
    // needed again below.
    QString lines = expected;
    // The setting keeps each line break as one line separator character, so the stored text is as
    // long as the one shown.
    EXPECT_EQ(store().stringForKey(sPrefOwnersPledgeStringKey),
              lines.replace(u'\n', QChar::LineSeparator));
    // The full pledge still takes a correction at once.
    QTest::keyClick(pledge, Qt::Key_Backspace);
    // One character was removed, so only the first of these two fits.
    QTest::keyClicks(pledge, QStringLiteral("!?"));
    EXPECT_EQ(pledge->toPlainText(), expected.chopped(1) + u'!');
}
