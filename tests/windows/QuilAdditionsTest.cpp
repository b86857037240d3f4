/*
 * Puts a text and a colour on a line edit or a label through several update calls, from the main
 * thread or a worker, waiting or not. The first three tests cross a table of field kinds with a
 * table of calls, so a new row in either table runs in those three. What a test proves rests on
 * when it lets the main thread run events, since it reads the field either before or after that
 * point.
 */
#include "windows/QuilAdditions.h"

#include "common/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace QuilAdditions;

struct FieldKind
{
    const char *name;
    std::function<QWidget *()> make;
    // A line edit draws its text in the Text role and a label in WindowText, so the colour is set
    // and read back under the role of its kind.
    QPalette::ColorRole role;
};

const FieldKind kFields[] = {
    {"LineEdit", [] { return new QLineEdit; }, QPalette::Text},
    {"Label", [] { return new QLabel; }, QPalette::WindowText},
};

// What is not a line edit is cast to a label unchecked, so a third kind in kFields needs its own
// branch here.
QString textOf(const QWidget *field)
{
    if (auto *edit = qobject_cast<const QLineEdit *>(field))
        return edit->text();
    return static_cast<const QLabel *>(field)->text();
}

// Counts the field's paint events.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Update
{
    const char *name;
    std::function<void(QWidget *, const QString &, bool)> call;
    QColor expected;
};

const Update kUpdates[] = {
    {"NoColourIsBlack",
     [](QWidget *f, const QString &t, bool w) { ibUpdateNSTextFieldWithStringWithColor(f, t, w); },
     Qt::black},
    {"GivenColour",
     [](QWidget *f, const QString &t, bool w) {
         ibUpdateNSTextFieldWithStringWithColor(f, t, w, QColor(Qt::blue));
     },
     Qt::blue},
    {"Error",
     [](QWidget *f, const QString &t, bool w) {
         ibUpdateNSTextFieldWithStringIsError(f, t, w, true);
     },
     Qt::red},
    {"NoError",
     [](QWidget *f, const QString &t, bool w) {
         ibUpdateNSTextFieldWithStringIsError(f, t, w, false);
     },
     Qt::black},
    {"OldError",
     [](QWidget *f, const QString &t, bool w) { ibUpdateNSTextFieldOld(f, t, w, true); }, Qt::red},
    {"OldNoError",
     [](QWidget *f, const QString &t, bool w) { ibUpdateNSTextFieldOld(f, t, w, false); },
     Qt::black},
};

// Green is the expected colour of no row, so a call that leaves the colour alone fails even where
// black is expected.
std::unique_ptr<QWidget> greenField(const FieldKind &kind)
{
    std::unique_ptr<QWidget> field(kind.make());
    QPalette pal = field->palette();
    pal.setColor(kind.role, Qt::green);
    field->setPalette(pal);
    return field;
}

TEST(QuilAdditionsTest, WaitingOnTheMainThreadUpdatesAndRepaintsAtOnce)
{
    for (const FieldKind &kind : kFields) {
        for (const Update &u : kUpdates) {
            SCOPED_TRACE(std::string(kind.name) + " " + u.name);
            auto field = greenField(kind);
            field->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(field.get()));
            PaintCounter counter;
            // Installed only after the window is exposed, with no events run in between, so the
            // paints of showing it are not counted.
            field->installEventFilter(&counter);

            u.call(field.get(), QStringLiteral("Thank you!"), true);
            // No event has run since: the call did every step itself.
            EXPECT_EQ(textOf(field.get()), QStringLiteral("Thank you!"));
            EXPECT_EQ(field->palette().color(kind.role), u.expected);
            EXPECT_GE(counter.paints, 1);
            field->removeEventFilter(&counter);
        }
    }
}

TEST(QuilAdditionsTest, WorkerThatWaitsFindsTheFieldUpdated)
{
    for (const FieldKind &kind : kFields) {
        for (const Update &u : kUpdates) {
            SCOPED_TRACE(std::string(kind.name) + " " + u.name);
            auto field = greenField(kind);
            QWidget *target = field.get();
            std::atomic<bool> done = false;
            QString seen;
            QColor seenColour;
            std::thread worker([&] {
                u.call(target, QStringLiteral("Sent"), true);
                // The main thread is back in its event loop and no longer touches the field.
                seen = textOf(target);
                seenColour = target->palette().color(kind.role);
                done = true;
            });
            // qWaitFor keeps the main thread's event loop turning, which the waiting worker
            // depends on; a plain join here would leave the two threads waiting for each other.
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
            // Joined before the assertion, because a failing ASSERT_TRUE returns from the test and
            // destroying a joinable std::thread ends the program.
            worker.join();
            ASSERT_TRUE(finished);
            EXPECT_EQ(seen, QStringLiteral("Sent"));
            EXPECT_EQ(seenColour, u.expected);
        }
    }
}

TEST(QuilAdditionsTest, WorkerThatDoesNotWaitReturnsAtOnceAndTheStepsFollowInOrder)
{
    for (const FieldKind &kind : kFields) {
        for (const Update &u : kUpdates) {
            SCOPED_TRACE(std::string(kind.name) + " " + u.name);
            auto field = greenField(kind);
            QWidget *target = field.get();
            // The main thread runs no events while the worker calls, so a call that waited would
            // never return.
            std::thread worker([&] { u.call(target, QStringLiteral("Queued"), false); });
            worker.join();
            EXPECT_EQ(textOf(target), QString());
            EXPECT_EQ(target->palette().color(kind.role), Qt::green);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return textOf(target) == QStringLiteral("Queued") &&
                           target->palette().color(kind.role) == u.expected;
                },
                10000));
        }
    }
}

TEST(QuilAdditionsTest, FieldGoneBeforeTheQueuedStepsRunIsSkipped)
{
    auto field = std::make_unique<QLineEdit>();
    QWidget *target = field.get();
    std::thread worker(
        [&] { ibUpdateNSTextFieldWithStringIsError(target, QStringLiteral("late"), false, true); });
    worker.join();
    // Destroyed after the call has queued its steps and before events run. No value is left to
    // compare, so the test passes by getting through the event calls without a crash.
    field.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

TEST(QuilAdditionsTest, OldUpdateWithoutAFieldOnlyReports)
{
    DiagnosticCapture diagnostics;
    ibUpdateNSTextFieldOld(nullptr, QStringLiteral("nowhere"), true, true);
    // The worker asks to wait while the main thread sits in join and runs no events, so the call
    // must notice the null field before it waits for that thread.
    std::thread worker(
        [] { ibUpdateNSTextFieldOld(nullptr, QStringLiteral("nowhere"), true, false); });
    worker.join();
    EXPECT_EQ(diagnostics.lines().size(), 2);
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("nowhere")));
}

} // namespace
