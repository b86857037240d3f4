/*
 * Runs real programs through the script runners of QuilExtras and checks what comes back: the
 * output text, "Task failed.", or no value when the program can't start or its output is not
 * UTF-8. The direct runners return the text, while launchScriptWithParameters looks up a script by
 * name and hands the answer to a delegate through a responder. Scripts that give no text back
 * leave a record file, whose presence or content shows what ran. Messages to the log are part of
 * the expected behaviour and are read through DiagnosticCapture.
 */
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UtilTestSupport.h"
#include "common/TestSupport.h"
#include "util/QuilExtras.h"

#include <thread>

using namespace QuilExtras;

namespace {

const QString kSh = QStringLiteral("/bin/sh");

// With "sh -c", the first argument after the script becomes $0. The final "sh" fills that place,
// so the script starts without positional parameters.
QStringList shell(const QString &script)
{
    return {"-c", script, "sh"};
}

} // namespace

// ---- runThisShellScript and runShellScript2 ----------------------------------------------------

TEST(RunShellScripts, ResultsByExitStatusAndOutput)
{
    // The two runners differ when the script fails: for "printf 'abc\n'; exit 1"
    // runThisShellScript gives "Task failed.", while runShellScript2 keeps "abc\n". Death by a
    // signal counts as failure too. No output is an empty string, whereas undecodable output is no
    // value at all.
    const struct
    {
        const char *name;
        QString script;
        std::optional<QString> plain; // runThisShellScript
        std::optional<QString> two;   // runShellScript2
    } cases[] = {
        {"output kept untrimmed", "printf 'abc\\n'", "abc\n", "abc\n"},
        {"failure status", "printf 'abc\\n'; exit 1", "Task failed.", "abc\n"},
        {"killed by a signal", "printf 'x'; kill -9 $$", "Task failed.", "x"},
        {"no output", "true", "", ""},
        {"UTF-8 text", "printf '\\303\\251t\\303\\251'", QString::fromUtf8("été"),
         QString::fromUtf8("été")},
        {"not UTF-8", "printf '\\377\\376'", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both runners log a failure, even though runShellScript2 still returns the output, so the
        // expected text of the first one decides the expected log of both.
        const bool failed = c.plain == QStringLiteral("Task failed.");
        {
            DiagnosticCapture capture;
            EXPECT_EQ(runThisShellScript(kSh, shell(c.script)), c.plain);
            EXPECT_EQ(capture.lines(),
                      failed ? QStringList{"runThisShellScript Task failed."} : QStringList{});
        }
        DiagnosticCapture capture;
        EXPECT_EQ(runShellScript2(kSh, shell(c.script)), c.two);
        EXPECT_EQ(capture.lines(),
                  failed ? QStringList{"runShellScript2 Task failed."} : QStringList{});
    }
}

TEST(RunShellScripts, ArgumentsReachTheProgramVerbatim)
{
    QTemporaryDir dir;
    const QString marker = dir.path() + "/injected";
    // printf repeats the format "%s|" for each remaining argument, so each one is followed by a
    // bar. The empty last argument shows up as the second of the two closing bars.
    const QStringList arguments{"%s|", "two words", "$(touch " + marker + ")", "*", "'\"", ""};
    EXPECT_EQ(runThisShellScript("/usr/bin/printf", arguments),
              "two words|$(touch " + marker + ")|*|'\"||");
    // The marker would exist only if a shell had expanded the "$(touch ...)" argument.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(RunShellScripts, NoArgumentList)
{
    DiagnosticCapture capture;
    // A missing argument list is not an error: echo runs without arguments and prints a bare
    // newline.
    EXPECT_EQ(runShellScript2("/bin/echo", std::nullopt), "\n");
    EXPECT_TRUE(capture.contains("runShellScript2 => NO param"));
    EXPECT_EQ(runThisShellScript("/bin/echo", std::nullopt), "\n");
}

TEST(RunShellScripts, LargeOutputDoesNotBlockTheChild)
{
    // The first size is one byte more than the 64 KiB a Linux pipe holds by default. A runner that
    // waited for the child to exit before reading would hang, because the child would be blocked
    // writing.
    for (const qsizetype size : {qsizetype(64 * 1024 + 1), qsizetype(10 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        const QString script = QStringLiteral("head -c %1 /dev/zero | tr '\\0' a").arg(size);
        const std::optional<QString> out = runThisShellScript(kSh, shell(script));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), size);
        EXPECT_EQ(out->count('a'), size);
        // The failing exit status takes runShellScript2 through its failure path, which must still
        // return the complete output.
        const std::optional<QString> out2 = runShellScript2(kSh, shell(script + "; exit 3"));
        ASSERT_TRUE(out2);
        EXPECT_EQ(out2->size(), size);
    }
}

TEST(RunShellScripts, ProgramThatCannotStartIsAFailureOfTheCall)
{
    QTemporaryDir dir;
    const QString notExecutable = dir.path() + "/plain.sh";
    ASSERT_TRUE(TestSupport::writeFile(notExecutable, "#!/bin/sh\necho hi\n"));
    const struct
    {
        const char *name;
        QString path;
    } cases[] = {
        {"missing program", dir.path() + "/no-such-program"},
        {"not executable", notExecutable},
        {"a folder", dir.path()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            DiagnosticCapture capture;
            // No value, rather than "Task failed.", lets a caller tell a program that never
            // started from one that ran and failed.
            EXPECT_EQ(runThisShellScript(c.path, QStringList{}), std::nullopt);
            ASSERT_EQ(capture.lines().size(), 1);
            EXPECT_TRUE(capture.lines().first().startsWith(
                "runThisShellScript => unable to start [" + c.path + "]"));
        }
        DiagnosticCapture capture;
        EXPECT_EQ(runShellScript2(c.path, QStringList{}), std::nullopt);
        ASSERT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.lines().first().startsWith("runShellScript2 => unable to start [" +
                                                       c.path + "]"));
    }
}

TEST(RunShellScripts, NoPath)
{
    DiagnosticCapture capture;
    EXPECT_EQ(runThisShellScript(QString(), QStringList{"x"}), std::nullopt);
    EXPECT_TRUE(capture.contains("\n\nrunThisShellScript FAILED => scriptName==nil!\n\n"));
    EXPECT_EQ(runShellScript2(QString(), QStringList{"x"}), std::nullopt);
    EXPECT_TRUE(capture.contains("runShellScript2 FAILED"));
}

TEST(RunShellScripts, SeveralThreadsAtOnce)
{
    // Sized before the threads start, so each thread writes its own element and nothing
    // reallocates; no lock is needed.
    std::vector<std::optional<QString>> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] {
            // i is captured by value because the loop goes on changing it while the thread runs.
            results[i] = runThisShellScript(
                kSh,
                shell(QStringLiteral("head -c 200000 /dev/zero | tr '\\0' x; echo %1").arg(i)));
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]);
        // Each script ends with its own index, so thread 2 must get text ending in "x2\n". Output
        // delivered to the wrong caller would show here.
        EXPECT_TRUE(results[i]->endsWith(QStringLiteral("x%1\n").arg(i)));
    }
}

// ---- runShellScript ----------------------------------------------------------------------------

TEST(RunShellScript, RunsTheNamedScriptFromTheLibexecFolder)
{
    const UtilTest::TempPrefix prefix;
    const QString record = prefix.path() + "/args.txt";
    ASSERT_TRUE(prefix.addScript("record.sh",
                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n"));
    runShellScript("record.sh", QStringList{"one", "two words"});
    // Two lines for two arguments show that "two words" was not split. The record is read directly
    // after the call, so runShellScript must not return before the script is done.
    EXPECT_EQ(TestSupport::readFile(record), "one\ntwo words\n");
}

TEST(RunShellScript, UnknownNamesRunNothing)
{
    const UtilTest::TempPrefix prefix;
    const QString record = prefix.path() + "/ran";
    // This script is executable and would leave the record file behind, so the check after the
    // loop shows that the name with "../" did not run it.
    UtilTest::writeExecutable(prefix.path() + "/outside.sh",
                              "#!/bin/sh\ntouch '" + record.toUtf8() + "'\n");
    for (const QString &name : {QString("missing.sh"), QString("../../outside.sh")}) {
        SCOPED_TRACE(name.toStdString());
        DiagnosticCapture capture;
        runShellScript(name, std::nullopt);
        EXPECT_TRUE(capture.contains("\n\nrunShellScript FAILED => UNABLE to find script named: [" +
                                     name + "]!\n\n"));
    }
    EXPECT_FALSE(QFileInfo::exists(record));
}

// ---- launchScriptWithParameters ----------------------------------------------------------------

namespace {

class ScriptDelegate : public QObject
{
    Q_OBJECT

public:
    QStringList responses;
    void processResponseFromScript(const QString &text) { responses << text; }
};

// Only a delegate that takes the answer as text can be handed to the runner.
class NumberDelegate : public QObject
{
public:
    void processResponseFromScript(int) {}
};

// True when scriptResponder accepts a pointer to this type. The assertions below are checked
// during compilation: QObject lacks the method, and NumberDelegate has one that can't take a
// QString.
template<class Delegate>
concept TakesTheScriptAnswer = requires(Delegate *delegate)
{
    QuilExtras::scriptResponder(delegate);
};
static_assert(TakesTheScriptAnswer<ScriptDelegate>);
static_assert(!TakesTheScriptAnswer<QObject>);
static_assert(!TakesTheScriptAnswer<NumberDelegate>);

// A libexec script that prints its own path ($0) and then each argument on a line.
struct EchoScript
{
    // Must stay ahead of path, whose initializer asks prefix for the libexec location.
    UtilTest::TempPrefix prefix;
    QString path = prefix.libexec("echoArgs.scpt");
    ScriptDelegate delegate;

    EchoScript()
    {
        // Not executable: the interpreter reads it, as it would a compiled script.
        TestSupport::writeFile(path, "printf '%s\\n' \"$0\" \"$#\"; printf '[%s]\\n' \"$@\"\n");
    }

    // Builds a complete parameter map with this object's delegate as the receiver. The const_cast
    // is needed because the method is const while scriptResponder is given a pointer to a
    // non-const delegate.
    QVariantMap parameters(const QVariant &scriptParams) const
    {
        QVariantMap map{{"scriptName", "echoArgs.scpt"},
                        {"delegate", QVariant::fromValue(scriptResponder(
                                         const_cast<ScriptDelegate *>(&delegate)))}};
        // An invalid value leaves the key out, which is how the tests ask for "no parameters".
        if (scriptParams.isValid())
            map.insert("scriptParams", scriptParams);
        return map;
    }
};

} // namespace

TEST(LaunchScriptWithParameters, ScriptPathFirstThenTheParameters)
{
    // The expected text starts with the argument count. printf runs its format once even without
    // arguments, so zero parameters give "0\n[]\n", and the 0 tells this apart from one empty
    // argument. A number such as 42 is neither text nor a list and is dropped.
    const struct
    {
        const char *name;
        QVariant scriptParams;
        const char *expectedArguments; // after "$0\n$#\n"
    } cases[] = {
        {"array of three texts", QVariantList{"a", "b c", "d"}, "3\n[a]\n[b c]\n[d]\n"},
        {"string list", QStringList{"x", "y"}, "2\n[x]\n[y]\n"},
        {"one text stays one argument", QString("two words"), "1\n[two words]\n"},
        {"empty array", QVariantList{}, "0\n[]\n"},
        {"no parameters", QVariant(), "0\n[]\n"},
        {"another kind adds nothing", QVariant(42), "0\n[]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EchoScript script;
        launchScriptWithParameters(script.parameters(c.scriptParams));
        // Checked right after the launch, so the answer must have been delivered by then, and
        // exactly once.
        ASSERT_EQ(script.delegate.responses.size(), 1);
        EXPECT_EQ(script.delegate.responses.first(),
                  script.path + "\n" + QString::fromUtf8(c.expectedArguments));
    }
}

TEST(LaunchScriptWithParameters, FailedScriptAnswersTaskFailed)
{
    EchoScript script;
    // The partial output is not passed on: the delegate gets the same "Task failed." text that
    // runThisShellScript returns.
    TestSupport::writeFile(script.path, "echo partial; exit 4\n");
    launchScriptWithParameters(script.parameters(QVariant()));
    EXPECT_EQ(script.delegate.responses, QStringList{"Task failed."});
}

TEST(LaunchScriptWithParameters, WithoutDelegateTheScriptStillRuns)
{
    EchoScript script;
    const QString record = script.prefix.path() + "/ran";
    TestSupport::writeFile(script.path, "touch '" + record.toUtf8() + "'\n");
    launchScriptWithParameters(QVariantMap{{"scriptName", "echoArgs.scpt"}});
    EXPECT_TRUE(QFileInfo::exists(record));
}

TEST(LaunchScriptWithParameters, ADelegateGoneBeforeTheAnswerIsNotCalled)
{
    EchoScript script;
    // Created with new so that it can be deleted after the responder has been made and before the
    // script is launched.
    auto *gone = new ScriptDelegate;
    const QVariantMap parameters{{"scriptName", "echoArgs.scpt"},
                                 {"delegate", QVariant::fromValue(scriptResponder(gone))}};
    delete gone;
    launchScriptWithParameters(parameters); // the sanitizer build catches a call into it
    EXPECT_TRUE(script.delegate.responses.isEmpty());
}

TEST(LaunchScriptWithParameters, BadParametersCallNoDelegate)
{
    EchoScript script;
    // Each map starts complete and has one entry removed or changed, so the logged reason belongs
    // to that entry. The delegate stays in the map, so a wrong call would be recorded.
    QVariantMap noName = script.parameters(QVariant());
    noName.remove("scriptName");
    QVariantMap unknown = script.parameters(QVariant());
    unknown.insert("scriptName", "nope.scpt");
    QVariantMap outside = script.parameters(QVariant());
    outside.insert("scriptName", "../echoArgs.scpt");
    const struct
    {
        const char *name;
        // A QVariant instead of a map, so that rows can pass nothing at all or a plain string.
        QVariant parameters;
        QString reason;
    } cases[] = {
        {"none", QVariant(), "Parameters is NIL???"},
        {"not a dictionary", QVariant(QString("echoArgs.scpt")),
         "Parameters is the wrong class type (QString)"},
        {"no script name", noName, "scriptName parameter not specified."},
        {"unknown script", unknown, "scriptName (nope.scpt) NOT Found."},
        {"name with a folder part", outside, "scriptName (../echoArgs.scpt) NOT Found."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        launchScriptWithParameters(c.parameters);
        EXPECT_TRUE(capture.contains("launchScriptWithParameters - Bad Parameter..."));
        EXPECT_TRUE(capture.contains(c.reason)) << capture.lines().join('|').toStdString();
        // The rows share one delegate and its list is not cleared, so an unwanted answer fails its
        // own row and those after it.
        EXPECT_TRUE(script.delegate.responses.isEmpty());
    }
}

#include "QuilExtrasScriptsTest.moc"
