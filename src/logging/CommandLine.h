#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The options every program of the station answers the same way: --help (and -h) prints the
// program's usage to standard output, --version its name and the station's version; a tool with
// verbs takes "help" as a verb too.
namespace CommandLine {

// The version of the station and its tools, e.g. "1.0.0".
QString version();

enum class HelpVerb { No, Yes };

// When the first of args (the arguments after the program's name) asks for help or the version,
// prints the answer and gives the exit status (0); otherwise none, and the program goes on.
std::optional<int> standardOption(const QStringList &args, const QString &program,
                                  const char *usage, HelpVerb helpVerb);

} // namespace CommandLine
