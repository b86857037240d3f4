#pragma once

#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString toolPath()
{
    return AppPaths::executableDir() + QStringLiteral("/quil-defaults");
}

// Runs quil-defaults on the isolated home's settings file and waits for it.
inline ToolResult runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(toolPath(), args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << toolPath().toStdString();
        return {};
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << "quil-defaults did not finish";
        p.kill();
        p.waitForFinished();
        return {};
    }
    ToolResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A well-formed settings file one byte larger than the reader accepts, as an older writer could
// leave one behind.
inline QByteArray tooLargeDocument()
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                            "<dict>\n\t<key>big</key>\n\t<string>";
    const QByteArray tail = "</string>\n</dict>\n</plist>\n";
    return head + QByteArray(PropertyList::kMaxDocumentSize + 1 - head.size() - tail.size(), 'x') +
           tail;
}

// prefix001, prefix002, ...
inline QString numberedKey(const char *prefix, int i)
{
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
}

// count values of length characters under numberedKey(prefix, 1) onwards.
inline QVariantMap largeValues(const char *prefix, int count, qsizetype length)
{
    QVariantMap values;
    const QString value(length, QLatin1Char('v'));
    for (int i = 1; i <= count; ++i)
        values.insert(numberedKey(prefix, i), value);
    return values;
}
