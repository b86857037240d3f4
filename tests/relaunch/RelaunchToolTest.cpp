// The relaunch tool on its own: when it starts the application, in what session and with what.

#include "common/TestSupport.h"
#include "logging/AppPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The application started here is a small recording program in a temporary folder that belongs to
// one test. The record file exists only if that program ran, so its presence or absence is what
// the tests check.
class RelaunchTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fRecord = fDir.filePath(QStringLiteral("record"));
        // The name must have no space: the program finds its session number by cutting
        // /proc/$$/stat at spaces and taking field 6, and the process name comes before it as
        // field 2.
        fApplication = fDir.filePath(QStringLiteral("application"));
        // Records its process and session numbers, its arguments, its flags and what its
        // standard input holds.
        ASSERT_TRUE(TestSupport::writeRecordingProgram(
            fApplication, fRecord,
            QStringLiteral("echo \"pid=$$\"; echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                           "echo \"args=$#\"; echo \"flags=$QUIL_LAUNCH_FLAGS\"\n"
                           "echo \"stdin=$(readlink /proc/$$/fd/0)\"")));
    }

    // The helper process sleeps for 300 seconds, so a test that leaves it running, on purpose or
    // after a failed check, must not leave it behind.
    void TearDown() override
    {
        if (fWaitedFor.state() != QProcess::NotRunning) {
            fWaitedFor.kill();
            fWaitedFor.waitForFinished(5000);
        }
    }

    static QString toolPath() { return AppPaths::libexecDir() + QStringLiteral("/relaunch"); }

    // Runs the tool to its end; its exit code, or -1 when it did not end in time.
    int runTool(const QStringList &arguments, QByteArray *errors = nullptr)
    {
        QProcess tool;
        tool.start(toolPath(), arguments);
        // A tool that hangs is killed, so that it cannot start the application later. The caller's
        // errors are left as they were in that case.
        if (!tool.waitForFinished(20000)) {
            tool.kill();
            tool.waitForFinished(5000);
            return -1;
        }
        if (errors)
            *errors = tool.readAllStandardError();
        // A crash gives -1 too, since the exit code has no meaning then. The tests expect 0, 1 or
        // 2, so -1 cannot pass for an answer of the tool.
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    // The application's record as key=value lines, once it has written it.
    QMap<QString, QString> waitForRecord()
    {
        QMap<QString, QString> values;
        // The application is a process of its own and may write its record after the tool has
        // ended, hence the wait. An empty map means that no record appeared within 10 seconds.
        if (!QTest::qWaitFor([&] { return QFile::exists(fRecord); }, 10000))
            return values;
        const QString text = QString::fromUtf8(TestSupport::readFile(fRecord));
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return values;
    }

    void startWaitedForProcess()
    {
        // 300 seconds is far longer than any wait in these tests, so the process ends when a test
        // or TearDown kills it and not by itself.
        fWaitedFor.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
        ASSERT_TRUE(fWaitedFor.waitForStarted(5000));
    }

    QTemporaryDir fDir;
    QString fRecord;
    QString fApplication;
    QProcess fWaitedFor;
};

TEST_F(RelaunchTool, WithoutAProcessToWaitForStartsTheApplicationInItsOwnSession)
{
    QByteArray errors;
    // Process number 0 means that there is nothing to wait for.
    ASSERT_EQ(runTool({fApplication, QStringLiteral("0"), QStringLiteral("1049344")}, &errors), 0)
        << errors.constData();
    const QMap<QString, QString> record = waitForRecord();
    ASSERT_FALSE(record.isEmpty()) << "the application did not run";
    // A process leads its own session when the session number equals its process number. The
    // checks after it show that the tool's own arguments are not handed on, that the flags arrive
    // unchanged in the environment, and that standard input is not inherited.
    EXPECT_EQ(record.value(QStringLiteral("sid")), record.value(QStringLiteral("pid")));
    EXPECT_EQ(record.value(QStringLiteral("args")), QStringLiteral("0"));
    EXPECT_EQ(record.value(QStringLiteral("flags")), QStringLiteral("1049344"));
    EXPECT_EQ(record.value(QStringLiteral("stdin")), QStringLiteral("/dev/null"));
}

TEST_F(RelaunchTool, StartsTheApplicationOnlyOnceTheProcessHasEnded)
{
    startWaitedForProcess();
    QProcess tool;
    tool.start(toolPath(),
               {fApplication, QString::number(fWaitedFor.processId()), QStringLiteral("1")});
    ASSERT_TRUE(tool.waitForStarted(5000));
    QByteArray errors;
    // Waits until the tool says that it is waiting. Without this, the missing record below could
    // just mean that the tool had not got that far. The output is collected over several reads
    // because the message may arrive in pieces.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            errors += tool.readAllStandardError();
            return errors.contains("waiting for process");
        },
        10000));
    EXPECT_EQ(tool.state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(fRecord)) << "started while the process still ran";

    fWaitedFor.kill();
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QMap<QString, QString> record = waitForRecord();
    ASSERT_FALSE(record.isEmpty()) << "the application did not run";
    EXPECT_EQ(record.value(QStringLiteral("flags")), QStringLiteral("1"));
}

TEST_F(RelaunchTool, GivesUpWhenTheProcessOutlivesTheTimeOut)
{
    startWaitedForProcess();
    QByteArray errors;
    // Giving up has to leave both sides alone: the process goes on running and the application is
    // not started.
    EXPECT_EQ(runTool({QStringLiteral("--timeout"), QStringLiteral("1"), fApplication,
                       QString::number(fWaitedFor.processId()), QStringLiteral("1")},
                      &errors),
              1);
    EXPECT_TRUE(errors.contains("is still running after 1 s")) << errors.constData();
    EXPECT_EQ(fWaitedFor.state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(fRecord));
}

TEST_F(RelaunchTool, AProcessThatIsAlreadyGoneIsNotWaitedFor)
{
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished(5000));
    ASSERT_EQ(runTool({fApplication, QString::number(gone.processId()), QStringLiteral("1")}), 0);
    EXPECT_FALSE(waitForRecord().isEmpty());
}

TEST_F(RelaunchTool, RefusesBadArgumentsAndApplicationsThatCannotStart)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
    };
    const QString app = fApplication;
    // Exit code 2 stands for arguments the tool cannot use, 1 for an application that cannot be
    // started. 4294967296 is 2 to the power of 32, one more than 32 bits can hold. Where the
    // application is not itself the fault, the cases name the working one, so a wrongly accepted
    // argument would leave a record.
    const Case cases[] = {
        {"no arguments", {}, 2},
        {"two arguments", {app, QStringLiteral("0")}, 2},
        {"four arguments", {app, QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("x")}, 2},
        {"empty application", {QString(), QStringLiteral("0"), QStringLiteral("1")}, 2},
        {"process number not a number", {app, QStringLiteral("12a"), QStringLiteral("1")}, 2},
        {"negative process number", {app, QStringLiteral("-5"), QStringLiteral("1")}, 2},
        {"flags beyond 32 bits", {app, QStringLiteral("0"), QStringLiteral("4294967296")}, 2},
        {"time-out without a number",
         {QStringLiteral("--timeout"), app, QStringLiteral("0"), QStringLiteral("1")},
         2},
        {"missing application",
         {fDir.filePath(QStringLiteral("none")), QStringLiteral("0"), QStringLiteral("1")},
         1},
        {"a folder", {fDir.path(), QStringLiteral("0"), QStringLiteral("1")}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray errors;
        EXPECT_EQ(runTool(c.arguments, &errors), c.exitCode);
        EXPECT_FALSE(errors.isEmpty());
    }
    // Checked once after the loop, for all cases together.
    EXPECT_FALSE(QFile::exists(fRecord));
}

} // namespace
