#include "common/TestSupport.h"

#include "logging/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

DiagnosticCapture::DiagnosticCapture()
{
    Diagnostics::setSink([this](const QString &text) {
        std::lock_guard lock(fMutex);
        fLines.append(text);
    });
}

DiagnosticCapture::~DiagnosticCapture()
{
    Diagnostics::setSink({});
}

QStringList DiagnosticCapture::lines() const
{
    std::lock_guard lock(fMutex);
    return fLines;
}

bool DiagnosticCapture::contains(const QString &text) const
{
    std::lock_guard lock(fMutex);
    for (const QString &line : fLines)
        if (line.contains(text))
            return true;
    return false;
}

void DiagnosticCapture::clear()
{
    std::lock_guard lock(fMutex);
    fLines.clear();
}

namespace TestSupport {

QString isolatedHome()
{
    return qEnvironmentVariable("HOME");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace TestSupport
