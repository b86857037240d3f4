// The plain text edit with a length limit: every way text comes in brings what fits and no more,
// the cursor ends after what came in, and an undo takes the cut insertion back whole.

#include "windows/LimitedPlainTextEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Places the cursor at position, or selects from anchor to position.
void select(LimitedPlainTextEdit &edit, int anchor, int position)
{
    // textCursor() returns a copy, so the moves take effect only once setTextCursor() hands it
    // back. With anchor equal to position there is no selection, just a cursor.
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
}

void dropAtCursor(LimitedPlainTextEdit &edit, const QString &text)
{
    // Lives on the stack and is used by both events through a pointer, so it has to outlast the
    // second sendEvent().
    QMimeData mime;
    mime.setText(text);
    const QPoint at = edit.cursorRect().center();
    // A drop is preceded by a drag entering the widget, so both are sent, in that order. They go
    // to the viewport because that is the widget that receives drags in a scrolling edit, and
    // cursorRect() is in its coordinates.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &drop);
}

} // namespace

// Each case starts with a limit of 10 and its own text and selection, lets text in by one route,
// and compares text and cursor. Undo and redo are then run to their ends to see that the cut
// insertion is taken back and brought in again without passing the limit.
TEST(LimitedPlainTextEdit, EachWayInBringsWhatFitsWithTheCursorAfterIt)
{
    const QString emoji = QStringLiteral("\U0001F333"); // two UTF-16 code units
    struct Case
    {
        const char *name;
        QString before;
        int anchor;
        int position;
        std::function<void(LimitedPlainTextEdit &)> action;
        QString after;
        int cursor;
        // False where the action changes nothing or where the program, not the user, changes the
        // text; no undo step may be there then.
        bool undoable = true;
    };
    // User input is cut itself: 6 characters leave room for 4 of the 9 pasted. The program's
    // insertion is kept whole and the text loses its end instead: "123456" before "abcdef" gives
    // "123456abcd".
    const Case cases[] = {
        {"a paste at the end", QStringLiteral("abcdef"), 6, 6,
         [](LimitedPlainTextEdit &e) {
             QGuiApplication::clipboard()->setText(QStringLiteral("123456789"));
             QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
         },
         QStringLiteral("abcdef1234"), 10},
        {"a paste over a selection in the middle", QStringLiteral("abcdefgh"), 2, 4,
         [](LimitedPlainTextEdit &e) {
             // The selection is replaced, so its places count as free: 8 - 2 = 6 characters
             // remain, 4 fit, and the cursor ends at 2 + 4 = 6.
             QGuiApplication::clipboard()->setText(QStringLiteral("123456789"));
             e.paste();
         },
         QStringLiteral("ab1234efgh"), 6},
        {"a paste into the full edit", QStringLiteral("0123456789"), 3, 3,
         [](LimitedPlainTextEdit &e) {
             QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
             e.paste();
         },
         QStringLiteral("0123456789"), 3, false},
        {"a paste cut before a surrogate pair", QStringLiteral("abcdefgh"), 8, 8,
         [emoji](LimitedPlainTextEdit &e) {
             // Room for two code units is left. After "1" just one remains, which would hold half
             // of the pair, so the insertion stops at 9 characters instead of filling the tenth
             // place.
             QGuiApplication::clipboard()->setText(QStringLiteral("1") + emoji + emoji);
             e.paste();
         },
         QStringLiteral("abcdefgh1"), 9},
        {"a drop", QStringLiteral("abcdefgh"), 4, 4,
         [](LimitedPlainTextEdit &e) { dropAtCursor(e, QStringLiteral("123456")); },
         QStringLiteral("abcd12efgh"), 6},
        {"a key press with several characters", QStringLiteral("abcdefg"), 0, 0,
         [](LimitedPlainTextEdit &e) {
             // One event carrying four characters, so the limit can't be applied just by accepting
             // or refusing whole events: 7 + 3 = 10, and the fourth "x" is dropped.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("xxxx"),
                             false, 4);
             QApplication::sendEvent(&e, &press);
         },
         QStringLiteral("xxxabcdefg"), 3},
        {"a key press into the full edit", QStringLiteral("0123456789"), 5, 5,
         [](LimitedPlainTextEdit &e) { QTest::keyClick(&e, Qt::Key_X); },
         QStringLiteral("0123456789"), 5, false},
        {"Return into the full edit", QStringLiteral("0123456789"), 5, 5,
         [](LimitedPlainTextEdit &e) { QTest::keyClick(&e, Qt::Key_Return); },
         QStringLiteral("0123456789"), 5, false},
        {"a key press over a selection of the full edit", QStringLiteral("0123456789"), 2, 5,
         [](LimitedPlainTextEdit &e) { QTest::keyClicks(&e, QStringLiteral("xyz")); },
         QStringLiteral("01xyz56789"), 5},
        {"a key press overwriting in the full edit", QStringLiteral("0123456789"), 2, 2,
         [](LimitedPlainTextEdit &e) {
             // Overwriting trades one character for another, so the length stays at 10 and a full
             // edit must still take the keys.
             e.setOverwriteMode(true);
             QTest::keyClicks(&e, QStringLiteral("xy"));
         },
         QStringLiteral("01xy456789"), 4},
        {"an input method's text", QStringLiteral("abcdef"), 6, 6,
         [](LimitedPlainTextEdit &e) {
             // Committed text arrives in an input method event, not as key presses, and so needs
             // the limit applied on that route too.
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("123456"));
             QApplication::sendEvent(&e, &commit);
         },
         QStringLiteral("abcdef1234"), 10},
        {"the program's insertion", QStringLiteral("abcdef"), 0, 0,
         [](LimitedPlainTextEdit &e) { e.insertPlainText(QStringLiteral("123456")); },
         QStringLiteral("123456abcd"), 6, false},
        {"a text set whole", QString(), 0, 0,
         [](LimitedPlainTextEdit &e) { e.setPlainText(QStringLiteral("0123456789abcdef")); },
         QStringLiteral("0123456789"), 0, false},
        {"a lower limit", QStringLiteral("0123456789"), 10, 10,
         [](LimitedPlainTextEdit &e) { e.setMaxLength(4); }, QStringLiteral("0123"), 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LimitedPlainTextEdit edit;
        edit.resize(400, 200);
        edit.show();
        edit.setMaxLength(10);
        // Setting the whole text clears the undo history, so any undo step found later comes from
        // the action. It also moves the cursor, which is why the selection is made afterwards.
        edit.setPlainText(c.before);
        select(edit, c.anchor, c.position);
        c.action(edit);
        EXPECT_EQ(edit.toPlainText(), c.after);
        EXPECT_EQ(edit.textCursor().position(), c.cursor);
        EXPECT_FALSE(edit.textCursor().hasSelection());
        // Undo gives back the text from before, and redo what came in; what was cut never
        // comes back on the way.
        EXPECT_EQ(edit.document()->isUndoAvailable(), c.undoable);
        // More than one undo step is allowed; the bound of 10 merely keeps a history that never
        // ends from hanging the test. The length is checked at each step, so even a passing state
        // beyond the limit fails.
        for (int steps = 0; edit.document()->isUndoAvailable() && steps < 10; ++steps) {
            edit.undo();
            EXPECT_LE(edit.toPlainText().size(), 10);
        }
        // Where no undo is offered the loop above didn't run, and the text is still the one after
        // the action.
        EXPECT_EQ(edit.toPlainText(), c.undoable ? c.before : c.after);
        for (int steps = 0; edit.document()->isRedoAvailable() && steps < 10; ++steps) {
            edit.redo();
            EXPECT_LE(edit.toPlainText().size(), 10);
        }
        EXPECT_EQ(edit.toPlainText(), c.after);
    }
}

// Follows one edit with a limit of 6 through typing, deleting, cutting and undoing. The line break
// counts as a character: "abc" and the break take 4 places, so "de" fits and "fgh" is refused.
TEST(LimitedPlainTextEdit, AFullEditStillTakesMovesDeletionsAndShortcuts)
{
    LimitedPlainTextEdit edit;
    edit.setMaxLength(6);
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, QStringLiteral("defgh"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abc\nde"));
    // Home goes to the start of the second line, Delete takes the "d", Left steps back over the
    // line break, and Backspace takes the "c". That leaves 4 characters, so two of the next four
    // typed fit.
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ab\ne"));
    QTest::keyClicks(&edit, QStringLiteral("XYZW"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abXY\ne"));
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.toPlainText(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abXY\ne"));
    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abXY\ne"));
    // A text shorter than the limit comes back unchanged, and a negative limit counts as no room
    // at all.
    EXPECT_EQ(LimitedPlainTextEdit::cut(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(LimitedPlainTextEdit::cut(QStringLiteral("abc"), -1), QString());
}
