/*
 * Checks how dialogs shown inside a host window, instead of as windows of their own, queue up, lie
 * over each other, hold the keyboard and give it back. The fixture makes an active window with two
 * fields and registers it through Sheets::hostIn; question() builds the dialogs, which the tests
 * open with Sheets::open and end by key, click or reject(). A closed dialog is deleted by the
 * event loop, so pointers to it hold only until that runs again. The last test leaves out hostIn
 * and expects a window-modal dialog.
 */
#include "windows/Sheets.h"

#include "common/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window with two fields that hosts sheets, shown and active, the second field focused.
class SheetsTest : public ::testing::Test
{
protected:
    // QApplication::focusWidget() is null while no window of the application is active, so
    // activation has to come before the focus. Focusing the second field tells a focus given back
    // from one that merely fell to the first field.
    void SetUp() override
    {
        fWindow = std::make_unique<QWidget>();
        fWindow->resize(800, 600);
        auto *layout = new QVBoxLayout(fWindow.get());
        fFirst = new QLineEdit(fWindow.get());
        fSecond = new QLineEdit(fWindow.get());
        layout->addWidget(fFirst);
        layout->addWidget(fSecond);
        Sheets::hostIn(fWindow.get());
        fWindow->show();
        fWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
        fSecond->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fSecond->hasFocus(); }, 5000));
    }

    void TearDown() override { fWindow.reset(); }

    // A question with an OK (default) and a Cancel button, deleted when it closes.
    static QDialog *question(QWidget *parent, const QString &title)
    {
        auto *dialog = new QDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(title);
        auto *layout = new QVBoxLayout(dialog);
        auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
        ok->setObjectName(QStringLiteral("ok"));
        ok->setDefault(true);
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
        layout->addWidget(ok);
        layout->addWidget(cancel);
        QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        // Escape ends a QDialog through reject() without going by way of this button, so key and
        // click give the same result code.
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        return dialog;
    }

    std::unique_ptr<QWidget> fWindow;
    QLineEdit *fFirst = nullptr;
    QLineEdit *fSecond = nullptr;
};

TEST_F(SheetsTest, SheetsComeOneAtATimeInTheirOrderAndGiveTheKeyboardBack)
{
    QPointer<QDialog> first = question(fWindow.get(), QStringLiteral("first"));
    QPointer<QDialog> second = question(fWindow.get(), QStringLiteral("second"));
    QPointer<QDialog> dropped = question(fWindow.get(), QStringLiteral("dropped"));
    QSignalSpy firstDone(first.data(), &QDialog::finished);
    QSignalSpy secondDone(second.data(), &QDialog::finished);
    Sheets::open(first);
    Sheets::open(second);
    Sheets::open(second); // again: still one sheet
    Sheets::open(dropped);
    // Ended while it waits: it never shows.
    dropped->reject();
    EXPECT_FALSE(Sheets::isOpenOrWaiting(dropped));
    for (QDialog *d : {first.data(), second.data()}) {
        EXPECT_FALSE(d->isWindow());
        EXPECT_EQ(d->window(), fWindow.get());
    }
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(Sheets::current(fWindow.get()), first);
    EXPECT_TRUE(Sheets::isOpenOrWaiting(second));
    EXPECT_EQ(QApplication::focusWidget(), first->findChild<QPushButton *>(QStringLiteral("ok")));

    // Return answers with the default button, Escape with Cancel, each on the sheet on show.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(firstDone.size(), 1);
    EXPECT_EQ(firstDone.first().first().toInt(), int(QDialog::Accepted));
    // Nothing waits between the key and these checks, so the second sheet has to come up while the
    // first is closing.
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(Sheets::current(fWindow.get()), second);
    EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_EQ(secondDone.size(), 1);
    EXPECT_EQ(secondDone.first().first().toInt(), int(QDialog::Rejected));

    EXPECT_EQ(Sheets::current(fWindow.get()), nullptr);
    // The second sheet came up after the first had held the keyboard, yet the focus must return to
    // the field that had it before either of them.
    EXPECT_EQ(QApplication::focusWidget(), fSecond);
    // The backdrops go with their sheets.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return first.isNull() && second.isNull() && dropped.isNull(); }, 5000));
    // One more turn of the event loop carries out deletions still posted. The backdrops are found
    // by object name, so a new name in Sheets has to be entered here too.
    QTest::qWait(0);
    EXPECT_TRUE(fWindow->findChildren<QWidget *>(QStringLiteral("sheetBackdrop")).isEmpty());
}

TEST_F(SheetsTest, WhileASheetIsUpTheWindowBehindTakesNeitherPointerNorKeyboard)
{
    QDialog *sheet = question(fWindow.get(), QStringLiteral("question"));
    Sheets::open(sheet);
    // The pointer over a field finds the backdrop.
    QWidget *over = fWindow->childAt(fFirst->geometry().center());
    ASSERT_NE(over, nullptr);
    EXPECT_NE(over, fFirst);
    EXPECT_FALSE(over->isAncestorOf(fFirst));
    // Tab and Backtab cycle inside the card.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab}) {
        // The focus starts on OK and there are just two buttons, so the second Tab must already
        // wrap round instead of leaving for the window's fields.
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
    }
    // A field the window's logic focuses meanwhile is where the keyboard goes afterwards.
    fFirst->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
    // fSecond had the focus before the sheet and fFirst asked for it during the sheet; the later
    // request must win as soon as click() closes the sheet.
    sheet->findChild<QPushButton *>(QStringLiteral("ok"))->click();
    EXPECT_EQ(QApplication::focusWidget(), fFirst);
}

TEST_F(SheetsTest, ASheetAskedForFromASheetGoesOverItAndTheOthersWait)
{
    struct Case
    {
        const char *name;
        bool fromInside; // opened with a parent inside the sheet on show
        bool letsSheetsOver;
        bool goesOver;
    };
    // The last two rows both open the upper dialog from the window and differ only in the
    // letSheetsOver call, which turns waiting into lying over.
    const Case cases[] = {
        {"from inside the sheet", true, false, true},
        {"from the window", false, false, false},
        {"from the window, over a sheet that lets sheets over", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QDialog> lower = question(fWindow.get(), QStringLiteral("lower"));
        if (c.letsSheetsOver)
            Sheets::letSheetsOver(lower);
        Sheets::open(lower);
        QWidget *parent = c.fromInside ? lower->findChild<QPushButton *>() : fWindow.get();
        QPointer<QDialog> upper = question(parent, QStringLiteral("upper"));
        Sheets::open(upper);
        EXPECT_EQ(upper->isVisible(), c.goesOver);
        EXPECT_TRUE(lower->isVisible());
        EXPECT_EQ(Sheets::current(fWindow.get()), c.goesOver ? upper.data() : lower.data());
        EXPECT_EQ(upper->isAncestorOf(QApplication::focusWidget()), c.goesOver);
        if (c.goesOver) {
            // The sheet under it takes no pointer either.
            QWidget *over = fWindow->childAt(lower->mapTo(fWindow.get(), lower->rect().topLeft()) +
                                             QPoint(2, 2));
            // isAncestorOf is true for the widget itself as well, so a hit on the lower sheet or
            // its content fails, while a point without a child passes.
            EXPECT_FALSE(over && lower->isAncestorOf(over));
            upper->reject();
            EXPECT_TRUE(lower->isAncestorOf(QApplication::focusWidget()));
            lower->reject();
        } else {
            lower->reject();
            EXPECT_TRUE(upper->isVisible());
            upper->reject();
        }
        EXPECT_EQ(Sheets::current(fWindow.get()), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), fSecond);
        // Lets the closed dialogs be deleted before the next case builds its own in the same
        // window.
        QTest::qWait(0);
    }
}

TEST(SheetsWithoutHostTest, ADialogOfAWindowWithoutSheetsOpensAsAWindowModalDialog)
{
    QWidget window;
    window.show();
    auto *dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Sheets::open(dialog);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(Sheets::isOpenOrWaiting(dialog));
    // The dialog is deleted by the event loop, or as a child of the window if that goes first, so
    // it must stay on the heap.
    dialog->reject();
}

} // namespace
