// writer-submit-bench: what the package costs at submit, with and without the picture prepared
// when the photo arrived, beside quil-package make of the same photo in the same run.
//
//   writer-submit-bench QUIL_PACKAGE RUNS PHOTO...
//
// For each photo, RUNS rounds in alternating order of: the whole write in-process (decode, scale,
// turn, encode, embed, write), the preparation alone, the write from the preparation, and
// quil-package make as a separate process. Prints the medians in milliseconds and the ratios, and
// whether the packages with and without the preparation are the same bytes.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "package/PackageWriter.h"
#include "package/PreparedPhoto.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

namespace {

double millis(const std::function<bool()> &work, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = work() && *ok;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3) {
        std::fputs("usage: writer-submit-bench QUIL_PACKAGE RUNS PHOTO...\n", stderr);
        return 2;
    }
    const QString quilPackage = args[0];
    const int runs = std::max(1, args[1].toInt());
    QTemporaryDir scratch;
    SettingsStore::resetStandardForTesting(scratch.filePath(QStringLiteral("settings.plist")));
    const QString out = scratch.filePath(QStringLiteral("out"));
    SettingsStore::standard().setObject(out, sPrefForWebUploadFolder);

    int customer = 0;
    const auto input = [&customer](const QString &photo) {
        return QVariantMap{{sPrefCustomerIdKey, QStringLiteral("B%1").arg(customer++)},
                           {QStringLiteral("imageFilePath"), photo}};
    };
    bool ok = true;
    const auto full = [&](const QString &photo) {
        PackageWriter writer;
        return writer.doProcessForUploadWithPhoto(input(photo));
    };
    const auto tool = [&](const QString &photo) {
        QProcess process;
        process.start(quilPackage, {QStringLiteral("make"), QStringLiteral("--folder"), out,
                                    QStringLiteral("--customer-id"),
                                    QStringLiteral("T%1").arg(customer++), photo});
        return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };

    std::printf("%-12s %9s %9s %9s %9s %13s %13s %10s\n", "photo", "tool ms", "full ms", "prep ms",
                "submit ms", "full/tool", "submit/tool", "identical");
    for (const QString &photo : args.mid(2)) {
        // Warms the page cache and both code paths.
        full(photo);
        tool(photo);
        std::vector<double> toolTimes, fullTimes, prepareTimes, submitTimes;
        for (int i = 0; i < runs; ++i) {
            std::shared_ptr<const PreparedPhoto> prepared;
            const auto prepare = [&] {
                prepared = PreparedPhoto::prepare(photo);
                return prepared->isValid();
            };
            const auto submit = [&] {
                PackageWriter writer;
                return writer.doProcessForUploadWithPhoto(input(photo), prepared);
            };
            if (i % 2) {
                toolTimes.push_back(millis([&] { return tool(photo); }, &ok));
                fullTimes.push_back(millis([&] { return full(photo); }, &ok));
                prepareTimes.push_back(millis(prepare, &ok));
                submitTimes.push_back(millis(submit, &ok));
            } else {
                prepareTimes.push_back(millis(prepare, &ok));
                submitTimes.push_back(millis(submit, &ok));
                fullTimes.push_back(millis([&] { return full(photo); }, &ok));
                toolTimes.push_back(millis([&] { return tool(photo); }, &ok));
            }
        }

        // The same guest data with and without the preparation gives the same file.
        const QVariantMap same{{sPrefCustomerIdKey, QStringLiteral("SAME")},
                               {QStringLiteral("imageFilePath"), photo}};
        PackageWriter a;
        PackageWriter b;
        const bool written = a.doProcessForUploadWithPhoto(same) &&
                             b.doProcessForUploadWithPhoto(same, PreparedPhoto::prepare(photo));
        QFile fa(a.lastWrittenPath());
        QFile fb(b.lastWrittenPath());
        const bool identical = written && fa.open(QIODevice::ReadOnly) &&
                               fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();

        const double toolMs = median(toolTimes);
        const double fullMs = median(fullTimes);
        const double submitMs = median(submitTimes);
        std::printf("%-12s %9.1f %9.1f %9.1f %9.1f %13.2f %13.3f %10s\n",
                    QFileInfo(photo).completeBaseName().toLocal8Bit().constData(), toolMs, fullMs,
                    median(prepareTimes), submitMs, fullMs / toolMs, submitMs / toolMs,
                    identical ? "yes" : "NO");
        ok = ok && identical;
    }
    if (!ok) {
        std::fputs("writer-submit-bench: a package was not written or differs\n", stderr);
    }
    // Nothing of the run is meant to be kept.
    SettingsStore::resetStandardForTesting(scratch.filePath(QStringLiteral("settings.plist")));
    return ok ? 0 : 1;
}
