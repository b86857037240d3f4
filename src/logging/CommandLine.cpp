/*
 * Answers the help and version options by looking at the first argument alone, and leaves
 * everything else to the calling program.
 */
#include "logging/CommandLine.h"

#include <cstdio>

#include "QuilVersion.h"

namespace CommandLine {

QString version()
{
    return QStringLiteral(QUIL_VERSION);
}

std::optional<int> standardOption(const QStringList &args, const QString &program,
                                  const char *usage, HelpVerb helpVerb)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString &first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
        (helpVerb == HelpVerb::Yes && first == QLatin1String("help"))) {
        std::fputs(usage, stdout);
        // Output is buffered, so a failed write may show only at the flush; the exit status is
        // then 1 instead of 0.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (first == QLatin1String("--version")) {
        std::printf("%s %s\n", program.toLocal8Bit().constData(),
                    version().toLocal8Bit().constData());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

} // namespace CommandLine
