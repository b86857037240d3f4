/*
 * Runs scripts and programs and waits for them to end, which blocks the calling thread. Every run
 * goes through run(), which starts the process and collects its standard output;
 * runThisShellScript() and runShellScript2() then decode that output and differ in what they
 * answer when the program fails. runShellScript() and launchScriptWithParameters() take a bare
 * name instead of a path and resolve it with findOwnExecutable(). The latter first turns a variant
 * map into a ScriptLaunch, then hands the answer to the responder.
 */
#include "util/QuilExtras.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"

namespace {

struct RunResult
{
    // Stays true when the process is lost later; false means there was nothing to wait for.
    bool started = false;
    bool succeeded = false; // ended normally with status 0
    QByteArray output;
};

// Runs the program with an argument vector, standard input and standard error shared with the
// station. waitForFinished() keeps reading the output pipe into QProcess's buffer while it waits,
// so a child that writes megabytes never blocks on a full pipe, and no event loop is needed.
// caller begins the diagnostic lines, so each runner's lines carry its own name.
RunResult run(const QString &caller, const QString &path, const QStringList &arguments)
{
    RunResult result;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QIODevice::ReadOnly);
    // -1 waits without a time limit, here and in waitForFinished().
    if (!process.waitForStarted(-1)) {
        diagError(QStringLiteral("%1 => unable to start [%2]: %3")
                      .arg(caller, path, process.errorString()));
        return result;
    }
    result.started = true;
    // waitForFinished() also returns false for a process that has already ended, so the state is
    // checked to tell that case from a real loss.
    if (!process.waitForFinished(-1) && process.state() != QProcess::NotRunning) {
        // Only a broken pipe or a lost child gets here; do not leave it running unseen.
        diagWarning(QStringLiteral("%1 => lost track of [%2]: %3")
                        .arg(caller, path, process.errorString()));
        process.kill();
        // After the kill the child is waited for, so that it is gone before QProcess is destroyed.
        // The result keeps succeeded false and an empty output.
        process.waitForFinished(-1);
        return result;
    }
    result.output = process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is tested for first.
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // With ConvertInitialBom a leading byte order mark stays in the text as a character instead of
    // being dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a proxy and the conversion to QString does the work, so hasError() gives
    // its answer only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Empty output becomes an empty but non-null text; std::nullopt is left to mean bytes that are
    // not valid UTF-8.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

// The file of that name in the libexec folder, or an empty text. Names with a folder part are
// refused so that a name cannot reach outside the station's own executables.
QString findOwnExecutable(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral(".") ||
        name == QStringLiteral(".."))
        return {};
    const QFileInfo info(AppPaths::libexecDir() + QLatin1Char('/') + name);
    // isFile() turns away folders. The execute permission is not looked at, and a file without it
    // shows up later as a failed start.
    return info.exists() && info.isFile() ? info.absoluteFilePath() : QString();
}

// What launchScriptWithParameters() runs, or why it runs nothing.
struct ScriptLaunch
{
    QString badParameter; // empty when the parameters are usable
    // The script's path comes first, then its own parameters, in the order /bin/sh expects them.
    QStringList arguments;
    // May be empty, in which case the answer goes to nobody.
    QuilExtras::ScriptResponder responder;
};

// Checks run from the outside in: a value at all, a map, a script name, then a file of that name.
// The first one that fails fills badParameter, and the caller must then ignore the other fields.
ScriptLaunch scriptLaunchFromParameters(const QVariant &parameters)
{
    ScriptLaunch launch;
    if (!parameters.isValid() || parameters.isNull()) {
        launch.badParameter = QStringLiteral("Parameters is NIL???");
        return launch;
    }
    if (parameters.metaType().id() != QMetaType::QVariantMap) {
        launch.badParameter = QStringLiteral("Parameters is the wrong class type (%1)")
                                  .arg(QString::fromLatin1(parameters.typeName()));
        return launch;
    }
    const QVariantMap map = parameters.toMap();
    const QString scriptName = map.value(sScriptNameKey).toString();
    if (scriptName.isEmpty()) {
        launch.badParameter = QStringLiteral("scriptName parameter not specified.");
        return launch;
    }
    const QVariant scriptParams = map.value(sScriptParamsKey);
    // value() gives an empty responder when the key is missing or holds another type.
    launch.responder = map.value(sScriptDelegateKey).value<QuilExtras::ScriptResponder>();
    const QString scriptPath = findOwnExecutable(scriptName);
    if (scriptPath.isEmpty()) {
        launch.badParameter = QStringLiteral("scriptName (%1) NOT Found.").arg(scriptName);
        return launch;
    }

    launch.arguments << scriptPath;
    const int type = scriptParams.metaType().id();
    // Types are compared exactly, without conversion. A single text stays one argument even with
    // spaces in it, because no shell splits it.
    if (type == QMetaType::QString) {
        launch.arguments << scriptParams.toString();
    } else if (type == QMetaType::QStringList) {
        launch.arguments << scriptParams.toStringList();
    } else if (type == QMetaType::QVariantList) {
        for (const QVariant &element : scriptParams.toList()) {
            // Example: a list of "a", 5 and "b" passes "a" and "b" to the script, so later
            // arguments move up by one place.
            if (element.metaType().id() == QMetaType::QString)
                launch.arguments << element.toString();
            else
                diagWarning(QStringLiteral("launchScriptWithParameters => skipped a scriptParams "
                                           "element of type %1")
                                .arg(QString::fromLatin1(element.typeName())));
        }
    } else if (scriptParams.isValid()) {
        // Parameters of an unusable type do not stop the launch: the script runs without
        // arguments. An absent value gets there without a warning.
        diagWarning(QStringLiteral("launchScriptWithParameters => scriptParams of type %1 ignored")
                        .arg(QString::fromLatin1(scriptParams.typeName())));
    }
    return launch;
}

} // namespace

namespace QuilExtras {

std::optional<QString> runThisShellScript(const QString &path,
                                          const std::optional<QStringList> &arguments)
{
    if (path.isEmpty()) {
        diagError(QStringLiteral("\n\nrunThisShellScript FAILED => scriptName==nil!\n\n"));
        return std::nullopt;
    }
    const RunResult result =
        run(QStringLiteral("runThisShellScript"), path, arguments.value_or(QStringList()));
    // std::nullopt covers an empty path, a failed start and output that is not UTF-8.
    if (!result.started)
        return std::nullopt;
    if (!result.succeeded) {
        diagError(QStringLiteral("runThisShellScript Task failed."));
        // A failed program answers with this fixed text in place of its output, so a caller cannot
        // tell it from a script that printed the same words.
        return QStringLiteral("Task failed.");
    }
    return decodeUtf8(result.output);
}

std::optional<QString> runShellScript2(const QString &path,
                                       const std::optional<QStringList> &arguments)
{
    if (path.isEmpty()) {
        diagError(QStringLiteral("\n\nrunShellScript2 FAILED => scriptName==nil!\n\n"));
        return std::nullopt;
    }
    // A missing list is reported but treated like an empty one.
    if (!arguments)
        diagWarning(QStringLiteral("runShellScript2 => NO param"));
    const RunResult result =
        run(QStringLiteral("runShellScript2"), path, arguments.value_or(QStringList()));
    if (!result.started)
        return std::nullopt;
    // Unlike runThisShellScript(), a failure is only logged: whatever the program wrote before
    // failing is still returned.
    if (!result.succeeded)
        diagError(QStringLiteral("runShellScript2 Task failed."));
    return decodeUtf8(result.output);
}

void runShellScript(const QString &name, const std::optional<QStringList> &arguments)
{
    if (name.isEmpty()) {
        diagWarning(QStringLiteral("runShellScript => no script name given"));
        return;
    }
    const QString path = findOwnExecutable(name);
    if (path.isEmpty()) {
        diagError(
            QStringLiteral("\n\nrunShellScript FAILED => UNABLE to find script named: [%1]!\n\n")
                .arg(name));
        return;
    }
    // The answer is dropped; failures show up in the diagnostics alone.
    runThisShellScript(path, arguments);
}

void launchScriptWithParameters(const QVariant &parameters)
{
    const ScriptLaunch launch = scriptLaunchFromParameters(parameters);
    if (!launch.badParameter.isEmpty()) {
        diagWarning(QStringLiteral("launchScriptWithParameters - Bad Parameter...: %1")
                        .arg(launch.badParameter));
        // The responder is not called for bad parameters.
        return;
    }
    // The script is an argument of /bin/sh, so it needs no execute permission and its first line
    // does not choose the interpreter.
    const std::optional<QString> answer =
        runThisShellScript(QStringLiteral("/bin/sh"), launch.arguments);
    // Called on this thread before the function returns. A failed script arrives as "Task
    // failed.", a shell that did not start as a null text.
    if (launch.responder)
        launch.responder(answer.value_or(QString()));
}

} // namespace QuilExtras
