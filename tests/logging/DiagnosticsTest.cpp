/*
 * Checks what a diagnostic text looks like once it reaches standard error, and what a capturing
 * sink sees of it. Most tests redirect standard error, attach a capture, send a text and compare
 * both: the written line is stamped, escaped and cleared of mail addresses, while the sink gets
 * the text as passed. On the journal a priority prefix takes the place of the stamp. Qt's message
 * handler, the logging rules and JOURNAL_STREAM belong to the whole process, so the tests that
 * change them also undo the change.
 */
#include "logging/Diagnostics.h"
#include "StdErrRedirect.h"
#include "common/TestSupport.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

TEST(Diagnostics, LineHasDateTimeProgramAndIds)
{
    const QString line = Diagnostics::format(QStringLiteral("hello"));
    // The stamp is a date, a time with milliseconds, the program name and two numbers in brackets,
    // followed by one space and the text.
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
                       "Quil-RizudEzivi\\[\\d+:\\d+\\] hello$"));
    EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

TEST(Diagnostics, PercentSignsInTextAreKept)
{
    // Were the text filled in by an early step of a chained QString::arg, its own %1 would be
    // taken as the place for a later value.
    EXPECT_TRUE(
        Diagnostics::format(QStringLiteral("100% %1 %2")).endsWith(QStringLiteral("] 100% %1 %2")));
}

TEST(Diagnostics, ControlsInTheTextAreEscapedSoEachTextIsOneLine)
{
    const struct
    {
        const char *name;
        QString text;
        QString written;
    } cases[] = {
        {"a forged line",
         QStringLiteral("comment \n2026-01-01 00:00:00.000 Quil-RizudEzivi[1:1] forged"),
         QStringLiteral("comment \\n2026-01-01 00:00:00.000 Quil-RizudEzivi[1:1] forged")},
        {"a carriage return", QStringLiteral("ok\rforged"), QStringLiteral("ok\\rforged")},
        {"line ends around the text", QStringLiteral("\n\nrun FAILED\n\n"),
         QStringLiteral("\\n\\nrun FAILED\\n\\n")},
        {"a tab", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {"a terminal escape", QStringLiteral("\x1b[2J\x1b]0;title\x07"),
         QStringLiteral("\\x1b[2J\\x1b]0;title\\x07")},
        {"NUL and DEL", QString(QChar(0)) + QStringLiteral("\x7f"), QStringLiteral("\\x00\\x7f")},
        {"C1 controls", QStringLiteral("\u0085next\u009b"), QStringLiteral("\\u0085next\\u009b")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"),
         QStringLiteral("a\\u2028b\\u2029c")},
        {"printable text stays", QStringLiteral("Zo\u00eb \\n 100% \u00a0\u20ac \U0001F600"),
         QStringLiteral("Zo\u00eb \\n 100% \u00a0\u20ac \U0001F600")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdErrRedirect err;
        DiagnosticCapture capture;
        diag(c.text);
        const QByteArray written = err.captured();
        // The single line feed is the one that ends the line, so none came through from the text.
        EXPECT_EQ(written.count('\n'), 1) << written.toStdString();
        EXPECT_FALSE(written.contains('\r'));
        // The bracket and space close the stamp, so this also shows that nothing is put between
        // the stamp and the text.
        EXPECT_TRUE(written.endsWith("] " + c.written.toUtf8() + "\n")) << written.toStdString();
        EXPECT_EQ(Diagnostics::escaped(c.text), c.written);
        // The sink sees the text as it was passed.
        EXPECT_EQ(capture.lines(), QStringList{c.text});
    }
}

TEST(Diagnostics, SinkSeesEveryLineFromEveryThread)
{
    DiagnosticCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                diag(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    // The threads are joined before the capture is read, so the count cannot run ahead of them: 4
    // threads times 50 lines gives 200.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(capture.lines().size(), 200);
    EXPECT_TRUE(capture.contains(QStringLiteral("thread 3 line 49")));
}

namespace {

// A category other than Qt's default one, whose name is expected in brackets in the line.
Q_LOGGING_CATEGORY(lcDiagnosticsTest, "quil.test")

// Puts the message handler that was there before back, so later tests see Qt's own.
struct QtHandlerGuard
{
    // Qt returns the current handler only when another is installed, so null is installed for a
    // moment to read it and the body puts it straight back.
    QtHandlerGuard()
        : fPrevious(qInstallMessageHandler(nullptr))
    {
        qInstallMessageHandler(fPrevious);
    }
    ~QtHandlerGuard() { qInstallMessageHandler(fPrevious); }
    QtMessageHandler fPrevious;
};

} // namespace

TEST(Diagnostics, QtMessagesBecomeDiagnosticLines)
{
    // Taken before the install below, so that it remembers the handler from before this test.
    const QtHandlerGuard guard;
    Diagnostics::installQtMessageHandler();
    const struct
    {
        const char *name;
        std::function<void()> send;
        QString line;
    } cases[] = {
        {"a warning", [] { qWarning("QWidget::setLayout: cannot set a layout twice"); },
         "Qt warning: QWidget::setLayout: cannot set a layout twice"},
        {"a critical message, its line end dropped", [] { qCritical("no screen\n"); },
         "Qt critical: no screen"},
        {"a category is named", [] { qCWarning(lcDiagnosticsTest) << "a test warning"; },
         "Qt warning (quil.test): a test warning"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdErrRedirect err;
        DiagnosticCapture capture;
        c.send();
        // The line end of the critical message is gone before the sink sees it; left in, it would
        // be written as an escaped \n.
        EXPECT_EQ(capture.lines(), QStringList{c.line});
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
                           "Quil-RizudEzivi\\[\\d+:\\d+\\] "));
        const QString written = QString::fromUtf8(err.captured());
        EXPECT_TRUE(shape.match(written).hasMatch()) << written.toStdString();
        EXPECT_TRUE(written.endsWith("] " + c.line + "\n")) << written.toStdString();
    }
}

TEST(Diagnostics, TheEntryCategorySilencesOnlyTheEntryLines)
{
    // Both texts go through the same diag call, so the wording alone marks the first as an entry
    // line.
    const QString entry = QStringLiteral("Inside NorvaleWindowController => selectTab: 1");
    const QString other = QStringLiteral("PackageWriter: cannot write x: No space left on device");
    // In the last case the later rule wins for quil.entry, and the other line is still seen
    // although quil.* is off, so ordinary lines do not depend on a category of that family.
    const struct
    {
        const char *rules;
        QStringList seen;
    } cases[] = {
        {"quil.entry=false", {other}},
        {"quil.entry=true", {entry, other}},
        {"quil.*=false\nquil.entry=true", {entry, other}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
        DiagnosticCapture capture;
        diag(entry);
        diag(other);
        EXPECT_EQ(capture.lines(), c.seen);
    }
    // Filter rules hold for the whole process; an empty string removes the ones set here.
    QLoggingCategory::setFilterRules(QString());
}

namespace {

// Points JOURNAL_STREAM at the file standard error is open on now (or at another file), as the
// service manager does when it connects standard error to the journal; undone at the end.
class JournalStream
{
public:
    // Reads standard error as it is at this moment, so a StdErrRedirect must be made before this
    // object.
    explicit JournalStream(bool namesStandardError)
    {
        struct stat st = {};
        ::fstat(STDERR_FILENO, &st);
        // The value is the device number, a colon and the inode number. Adding 1 to the inode
        // gives a well-formed value that does not match standard error.
        const QByteArray value =
            QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
            QByteArray::number(static_cast<qulonglong>(st.st_ino) + (namesStandardError ? 0 : 1));
        qputenv("JOURNAL_STREAM", value);
        // Detection is run again after the variable changes, here and in the destructor, so that
        // Diagnostics follows the new value.
        Diagnostics::detectJournal();
    }
    ~JournalStream()
    {
        qunsetenv("JOURNAL_STREAM");
        Diagnostics::detectJournal();
    }
    // A copy's destructor would unset the variable while the first object still needs it.
    JournalStream(const JournalStream &) = delete;
    JournalStream &operator=(const JournalStream &) = delete;
};

} // namespace

TEST(Diagnostics, OnTheJournalEachLineCarriesItsPriorityAndNoStampOfItsOwn)
{
    // The prefixes are syslog priorities: 3 error, 4 warning, 6 info, 7 debug. An entry line gets
    // 7 even when sent as a warning. In the forged case the line feed is escaped, so <3> stays in
    // the middle of a line, where it is not read as a priority.
    const struct
    {
        const char *name;
        std::function<void()> send;
        QByteArray written;
    } cases[] = {
        {"an error", [] { diagError(QStringLiteral("Settings could not be saved")); },
         "<3>Settings could not be saved\n"},
        {"a warning", [] { diagWarning(QStringLiteral("Photo not shown")); },
         "<4>Photo not shown\n"},
        {"info", [] { diag(QStringLiteral("Station form shown: email")); },
         "<6>Station form shown: email\n"},
        {"debug", [] { diagDebug(QStringLiteral("Factory defaults registered: {}")); },
         "<7>Factory defaults registered: {}\n"},
        {"an entry line is the trace, whatever level it is given",
         [] { diagWarning(QStringLiteral("Inside MyAppDelegate => awakeFromNib")); },
         "<7>Inside MyAppDelegate => awakeFromNib\n"},
        {"a line end in the text cannot start a line of another priority",
         [] { diag(QStringLiteral("name\n<3>forged")); }, "<6>name\\n<3>forged\n"},
        {"a Qt warning", [] { qWarning("no screen"); }, "<4>Qt warning: no screen\n"},
        {"a Qt critical message", [] { qCritical("no display"); }, "<3>Qt critical: no display\n"},
    };
    const QtHandlerGuard guard;
    Diagnostics::installQtMessageHandler();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdErrRedirect err;
        // Made after the redirect, so it names the redirected file, and destroyed before it, so
        // detection is reset first.
        const JournalStream journal(true);
        EXPECT_TRUE(Diagnostics::writesToJournal());
        c.send();
        // The whole output is compared, so a stamp before or after the prefix would fail.
        EXPECT_EQ(err.captured(), c.written);
    }
}

TEST(Diagnostics, AJournalStreamThatIsNotStandardErrorKeepsTheStampedLines)
{
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "JOURNAL_STREAM names another file" : "no JOURNAL_STREAM");
        StdErrRedirect err;
        // Optional, so that it can be built after the redirect and only in the second round. The
        // first round leaves the variable alone.
        std::optional<JournalStream> journal;
        if (set)
            journal.emplace(false);
        // In the second round the variable is set but names another inode, so its mere presence
        // must not switch the format.
        EXPECT_FALSE(Diagnostics::writesToJournal());
        diagError(QStringLiteral("Settings could not be saved"));
        const QString written = QString::fromUtf8(err.captured());
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
                           "Quil-RizudEzivi\\[\\d+:\\d+\\] Settings could not be saved\n$"));
        EXPECT_TRUE(shape.match(written).hasMatch()) << written.toStdString();
    }
}

TEST(Diagnostics, NoGuestsAddressReachesALine)
{
    const struct
    {
        const char *name;
        QString text;
        QString written;
    } cases[] = {
        {"an alert quoting both typed addresses",
         QStringLiteral("Alert shown: ALERT | Please Confirm Your Email Entry.\na@example.com\n"
                        "b@example.com"),
         QStringLiteral("Alert shown: ALERT | Please Confirm Your Email Entry.\\n<address>\\n"
                        "<address>")},
        {"a suggestion made from the address",
         QStringLiteral("Sheet on show: Did you mean guest@gmail.com?"),
         QStringLiteral("Sheet on show: Did you mean <address>?")},
        {"an address with a tag, in brackets",
         QStringLiteral("refused [guest+tag@mail.example.org]"),
         QStringLiteral("refused [<address>]")},
        {"letters beyond ASCII", QStringLiteral("for Zo\u00eb.M\u00fcller@ex\u00e4mple.de."),
         QStringLiteral("for <address>.")},
        {"a domain key alone stays", QStringLiteral("keys: @gmail.com @yahoo.com"),
         QStringLiteral("keys: @gmail.com @yahoo.com")},
        {"a format string stays", QStringLiteral("Owner: %@ for %@"),
         QStringLiteral("Owner: %@ for %@")},
        {"an address typed halfway stays", QStringLiteral("typed guest@"),
         QStringLiteral("typed guest@")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdErrRedirect err;
        DiagnosticCapture capture;
        diag(c.text);
        const QByteArray written = err.captured();
        EXPECT_TRUE(written.endsWith("] " + c.written.toUtf8() + "\n")) << written.toStdString();
        {
            // The journal form is asked for directly and only returned, not written, so the
            // capture below still holds a single line.
            const JournalStream journal(true);
            EXPECT_EQ(Diagnostics::formatForJournal(Diagnostics::Level::Info, c.text),
                      QStringLiteral("<6>") + c.written);
        }
        // The sink, a test's seam, still sees the text as it was passed.
        EXPECT_EQ(capture.lines(), QStringList{c.text});
    }
}
