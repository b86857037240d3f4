#pragma once

#include "logging/AppPaths.h"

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
