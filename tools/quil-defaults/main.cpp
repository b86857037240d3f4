// quil-defaults: reads and changes the station's settings file from the command line, the way
// operators and scripts reach a running station's settings. It takes the same lock and merges the
// same way as the station, so neither side undoes the other's changes.

#include "logging/AppPaths.h"
#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"
#include "logging/PropertyListFile.h"
#include "plist/PropertyList.h"
#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// Scripts see these numbers as the exit status, so a change here must be matched in the last
// paragraph of kUsage.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;

// CommandLine::standardOption gets this same text for help, and usage() prints it to standard
// error after a wrong call. A new command needs its entry here as well as its branch in main().
const char kUsage[] =
    "Usage: quil-defaults COMMAND [ARGUMENTS]\n"
    "       quil-defaults help | --help | --version\n"
    "\n"
    "  read                      print every stored setting as an XML property list\n"
    "                            (the upload password and the PIN's hash shown as ********)\n"
    "  read KEY                  print one setting: text as is, numbers in decimal,\n"
    "                            booleans as 1 or 0, arrays and dictionaries as XML\n"
    "  write KEY VALUE           store VALUE as text\n"
    "  write KEY TYPE VALUE      store VALUE as TYPE, one of\n"
    "                              -string TEXT\n"
    "                              -bool true|false|yes|no|1|0\n"
    "                              -int INTEGER\n"
    "                              -float NUMBER\n"
    "                              -data HEX\n"
    "                              -plist XML   (a whole XML property-list document)\n"
    "  delete KEY                remove a setting\n"
    "  export FILE|-             write every stored setting to FILE or standard output\n"
    "  import FILE|-             store every entry of the dictionary in FILE or standard input\n"
    "  set-pin                   set the operator PIN (4 to 12 digits) of the locked kiosk:\n"
    "                            asked twice without echo on a terminal, otherwise the first\n"
    "                            line of standard input; only its salted hash is stored\n"
    "  remove-pin                remove the operator PIN\n"
    "\n"
    "Exit status: 0 done, 1 no such setting or the settings file cannot be used, 2 bad usage\n"
    "or bad value, or a change that would take the settings file past its size limit (nothing\n"
    "is changed).\n";

// Writes by length, not up to a zero byte, and adds nothing. Callers that want a line end put it
// into the bytes themselves, as printable() does for single values.
void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Prints the message and hands the code back, so a caller can report and leave in one return
// statement. Messages go to standard error, which keeps standard output free for the setting
// values a script captures.
int complain(int code, const QString &text)
{
    std::fprintf(stderr, "quil-defaults: %s\n", text.toLocal8Bit().constData());
    return code;
}

// For calls of the wrong shape, such as a missing argument. A call of the right shape with an
// unusable value goes through complain() and gets one line in place of the whole text.
int usage()
{
    std::fputs(kUsage, stderr);
    return kBadInput;
}

QString settingsPath()
{
    return AppPaths::settingsFilePath();
}

// The stored settings, or an exit code when the file cannot be used.
bool readSettings(QVariantMap *values, int *code)
{
    // The two statuses tested below are the ones that stop a command. Any other status counts as
    // usable, and its values are passed on as they are. When this returns false, *code is already
    // the exit status, its message is printed and *values is untouched.
    const SettingsFile::Snapshot snap = SettingsFile::read(settingsPath());
    if (snap.status == SettingsFile::Status::TooLarge) {
        *code = complain(kFailed, QStringLiteral("the settings file %1 is too large to read: %2")
                                      .arg(settingsPath(), snap.error));
        return false;
    }
    if (snap.status == SettingsFile::Status::Unreadable) {
        *code = complain(kFailed, QStringLiteral("the settings file %1 cannot be read: %2")
                                      .arg(settingsPath(), snap.error));
        return false;
    }
    *values = snap.values;
    return true;
}

// The single way to the file for write, delete, import and the two PIN commands. Callers pass just
// what they want set or removed, not a whole map they read earlier, and return the result as the
// exit status.
int save(const SettingsFile::Changes &changes)
{
    const SettingsFile::WriteResult result =
        SettingsFile::mergeAndWrite(settingsPath(), changes, SettingsFile::OverLimit::RefuseAll);
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when an outcome is added. Each outcome must end up as one of the three exit codes.
    switch (result.outcome) {
    case SettingsFile::WriteResult::Outcome::Saved:
        return kOk;
    case SettingsFile::WriteResult::Outcome::TooLarge:
        // The value is what does not fit: bad input, and nothing is changed.
        return complain(kBadInput, QStringLiteral("settings not saved: %1").arg(result.error));
    // Here the trouble lies with the file or with the writing, not with the value given, so both
    // leave the switch and end as status 1, not 2.
    case SettingsFile::WriteResult::Outcome::FileTooLarge:
    case SettingsFile::WriteResult::Outcome::Failed:
        break;
    }
    return complain(kFailed, QStringLiteral("settings not saved: %1").arg(result.error));
}

// Formats one value for "read KEY". Scalars become one line of plain text, so a shell can take
// them by command substitution; the rest falls back to XML, which can show nesting.
QByteArray printable(const QVariant &value)
{
    switch (PropertyList::kindOf(value)) {
    case PropertyList::Kind::Text:
    case PropertyList::Kind::Boolean:
    case PropertyList::Kind::Integer:
    case PropertyList::Kind::Real:
        return SettingValue::toString(value).toUtf8() + '\n';
    case PropertyList::Kind::Data:
        // The hexadecimal digits are in the form that "write KEY -data" takes, so the output can
        // be fed back: the bytes 0A FF print as 0aff.
        return value.toByteArray().toHex() + '\n';
    case PropertyList::Kind::Date:
        // Converting to UTC first makes the output independent of the machine's time zone. Noon at
        // two hours ahead of UTC prints as 10:00:00 followed by Z.
        return value.toDateTime().toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    default:
        return PropertyList::toXml(value);
    }
}

// QByteArray::fromHex skips characters that are not hexadecimal digits, so without this test a
// typing error would quietly store other bytes. An empty text passes and stands for empty data.
bool isHex(const QString &text)
{
    // Two digits make one byte, so "abc" is refused here, while "0xFF" has an even length and is
    // refused below for its x.
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!(u >= u'0' && u <= u'9') && !(u >= u'a' && u <= u'f') && !(u >= u'A' && u <= u'F'))
            return false;
    }
    return true;
}

// The value of "write KEY TYPE TEXT", or an error message.
QVariant typedValue(const QString &type, const QString &text, QString *error)
{
    // The text is taken unread, so this flag is the way to store a text that looks like a type
    // flag: "write KEY -string -int" stores "-int".
    if (type == QLatin1String("-string"))
        return text;
    if (type == QLatin1String("-bool")) {
        // Only the comparison ignores case, so YES and True work too; the error message quotes the
        // text as it was typed.
        const QString t = text.toLower();
        if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
            return false;
        *error = QStringLiteral("-bool takes true, false, yes, no, 1 or 0, not \"%1\"").arg(text);
        return {};
    }
    if (type == QLatin1String("-int")) {
        bool ok = false;
        // Base 10 is fixed, so "010" is ten and "0x10" is refused. A number outside the signed
        // 64-bit range also clears ok and is reported, not wrapped round.
        const qlonglong n = text.toLongLong(&ok, 10);
        if (!ok) {
            *error = QStringLiteral("-int takes a decimal integer, not \"%1\"").arg(text);
            return {};
        }
        return n;
    }
    if (type == QLatin1String("-float")) {
        bool ok = false;
        // The C locale keeps the decimal point a point whatever the user's language settings are,
        // so a script gives the same value on each machine.
        const double x = QLocale::c().toDouble(text, &ok);
        // The parser also accepts words such as "inf" and "nan" and reports success for them, so
        // the finite test is needed to refuse them as settings.
        if (!ok || !std::isfinite(x)) {
            *error = QStringLiteral("-float takes a decimal number, not \"%1\"").arg(text);
            return {};
        }
        return x;
    }
    if (type == QLatin1String("-data")) {
        if (!isHex(text)) {
            *error = QStringLiteral("-data takes an even number of hexadecimal digits");
            return {};
        }
        // isHex() has let through ASCII digits and letters alone, so the conversion to Latin-1
        // loses nothing. Empty input gives an empty byte array, which is still a valid QVariant
        // and so is not taken for an error by doWrite().
        return QByteArray::fromHex(text.toLatin1());
    }
    if (type == QLatin1String("-plist")) {
        QString why;
        const QVariant value = PropertyList::fromXml(text.toUtf8(), &why);
        // An invalid QVariant is this function's sign of failure, and doWrite() tests for it. A
        // branch that returns one must therefore also fill *error, or the user sees an empty
        // message.
        if (!value.isValid())
            *error = QStringLiteral("-plist takes an XML property-list document: %1").arg(why);
        return value;
    }
    *error = QStringLiteral("unknown type %1").arg(type);
    return {};
}

// Must list the same flags that typedValue() handles. A flag missing here would be stored as plain
// text when its value is forgotten, instead of being reported.
bool isTypeFlag(const QString &arg)
{
    static const QStringList flags = {QStringLiteral("-string"), QStringLiteral("-bool"),
                                      QStringLiteral("-int"),    QStringLiteral("-float"),
                                      QStringLiteral("-data"),   QStringLiteral("-plist")};
    return flags.contains(arg);
}

// Takes no key or one key. The arguments are checked before the file is read, so a wrong call
// gives status 2 even when the settings file is unusable.
int doRead(const QStringList &args)
{
    if (args.size() > 1)
        return usage();
    QVariantMap values;
    int code = kOk;
    if (!readSettings(&values, &code))
        return code;
    if (args.isEmpty()) {
        // A look at every setting must not put the upload password on a screen or in a
        // terminal's scrollback; reading its key, or an export, still gives it.
        for (const QString &key : {sPrefUploadPassword, sPrefOperatorPinHash}) {
            // Only the copy in memory is changed, and nothing here writes it back. The key stays
            // in the output so that the reader can see that something is stored, while a key that
            // is not set is not invented.
            if (values.contains(key))
                values.insert(key, QStringLiteral("********"));
        }
        out(PropertyList::toXml(values));
        return kOk;
    }
    const auto it = values.constFind(args.first());
    // A missing key is an error with nothing on standard output, so a script can tell "not set"
    // (status 1) from a stored empty text, which prints an empty line with status 0.
    if (it == values.cend())
        return complain(kFailed, QStringLiteral("no setting %1").arg(args.first()));
    out(printable(it.value()));
    return kOk;
}

// With two arguments the value is text; with three the middle one names the type. "write n 5" thus
// stores the text 5, and "write n -int 5" stores the number.
int doWrite(const QStringList &args)
{
    if (args.size() != 2 && args.size() != 3)
        return usage();
    const QString key = args.at(0);
    if (key.isEmpty())
        return complain(kBadInput, QStringLiteral("the key is empty"));
    QVariant value;
    if (args.size() == 2) {
        // "write KEY -int" has two arguments, so without this test the forgotten value would end
        // in storing the text "-int" under the key.
        if (isTypeFlag(args.at(1)))
            return complain(kBadInput, QStringLiteral("%1 needs a value").arg(args.at(1)));
        value = args.at(1);
    } else {
        QString error;
        value = typedValue(args.at(1), args.at(2), &error);
        if (!value.isValid())
            return complain(kBadInput, error);
    }
    // Text the file cannot carry (a control character) is bad input, not a failed save.
    QString why;
    // The XML made here is thrown away; it is a trial run. Without it, save() would report such a
    // value as a failed write with status 1, though the input is at fault.
    if (PropertyList::toXml(value, &why).isEmpty())
        return complain(kBadInput, QStringLiteral("%1 cannot be stored: %2").arg(key, why));
    SettingsFile::Changes changes;
    changes.set.insert(key, value);
    return save(changes);
}

int doDelete(const QStringList &args)
{
    if (args.size() != 1)
        return usage();
    QVariantMap values;
    int code = kOk;
    if (!readSettings(&values, &code))
        return code;
    // The file is read first only so that a misspelt key is reported with status 1. The removal
    // itself goes through save() as a change of its own, and the values read here are not written
    // back.
    if (!values.contains(args.first()))
        return complain(kFailed, QStringLiteral("no setting %1").arg(args.first()));
    SettingsFile::Changes changes;
    changes.removed.append(args.first());
    return save(changes);
}

// Unlike a bare "read", this writes the password and the PIN's hash as they are stored, so that an
// import of the result restores them. The output needs the same care as the settings file itself.
int doExport(const QStringList &args)
{
    if (args.size() != 1)
        return usage();
    QVariantMap values;
    int code = kOk;
    if (!readSettings(&values, &code))
        return code;
    // A lone "-" means standard output here and standard input in doImport(). A file really named
    // "-" can be reached as "./-".
    if (args.first() == QLatin1String("-")) {
        out(PropertyList::toXml(values));
        return kOk;
    }
    QString error;
    if (!PropertyListFile::write(values, args.first(), &error))
        return complain(kFailed, QStringLiteral("cannot write %1: %2").arg(args.first(), error));
    return kOk;
}

// Adds to the stored settings: keys in the document are set, and keys it does not mention are left
// alone. To get rid of a setting, use delete.
int doImport(const QStringList &args)
{
    if (args.size() != 1)
        return usage();
    QVariant value;
    QString error;
    if (args.first() == QLatin1String("-")) {
        QByteArray bytes;
        // The read is bounded by the largest document size, so an endless pipe cannot fill the
        // memory. Input past the bound is refused as a whole, not cut and then parsed.
        switch (PosixIo::readAll(STDIN_FILENO, PropertyList::kMaxDocumentSize, &bytes)) {
        case PosixIo::ReadResult::Complete:
            break;
        case PosixIo::ReadResult::TooLong:
            return complain(kBadInput, QStringLiteral("standard input is larger than the %1-byte "
                                                      "limit")
                                           .arg(PropertyList::kMaxDocumentSize));
        // The text comes from errno as the read left it, so no call that may change errno belongs
        // between the read and this line.
        case PosixIo::ReadResult::Failed:
            return complain(kFailed, QStringLiteral("cannot read standard input: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        value = PropertyList::fromXml(bytes, &error);
    } else {
        value = PropertyList::readFile(args.first(), &error);
    }
    // Both ways of reading meet here: an invalid value means failure, and error holds the reason.
    // With standard input the message names the source as "-".
    if (!value.isValid())
        return complain(
            kBadInput,
            QStringLiteral("%1 is not an XML property list: %2").arg(args.first(), error));
    // The top level must be a dictionary because its keys become the setting names. An array or a
    // lone text is a good property list but has no names to store under.
    if (PropertyList::kindOf(value) != PropertyList::Kind::Dictionary)
        return complain(kBadInput,
                        QStringLiteral("%1 does not hold a dictionary").arg(args.first()));
    SettingsFile::Changes changes;
    changes.set = value.toMap();
    // An empty dictionary asks for nothing, so the command succeeds without taking the lock or
    // touching the file.
    if (changes.isEmpty())
        return kOk;
    return save(changes);
}

// One line of standard input without its line end, at most 64 bytes; on a terminal the prompt
// goes to standard error and the typing is not echoed.
std::optional<QString> readSecretLine(const char *prompt)
{
    // Asked once and kept, because the prompt and the echo matter only on a terminal. With a pipe
    // or a file the line is read silently, so scripts see no prompt.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved = {};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        // Works on a copy, so that the saved settings can be put back exactly. Both changes of the
        // terminal use TCSAFLUSH, which drops input not yet read, so keys typed before the prompt
        // do not become part of the PIN.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With the echo off, the Enter key would not move the cursor either. ECHONL still shows
        // that one line end, so the next prompt or message starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    // Room for 64 bytes, the line end and the closing zero: 64 + 1 + 1 = 66. A longer line comes
    // back cut.
    char buffer[66] = {};
    const bool got = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The end of the input before any byte gives no value at all, which differs from an empty
    // line; doSetPin() reports the two with different messages.
    if (!got)
        return std::nullopt;
    QString line = QString::fromLocal8Bit(buffer);
    // Takes off CR as well as LF, so a PIN from a file with Windows line ends is not refused for
    // an unseen character.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    std::memset(buffer, 0, sizeof buffer);
    return line;
}

// Nothing is written until the PIN has been read, checked, repeated on a terminal and hashed, so
// each failure on the way leaves the old PIN in force.
int doSetPin(const QStringList &args)
{
    if (!args.isEmpty())
        return usage();
    const std::optional<QString> pin = readSecretLine("New operator PIN: ");
    if (!pin)
        return complain(kBadInput, QStringLiteral("no PIN on standard input"));
    // The limits in the message come from OperatorPin, but kUsage spells out "4 to 12 digits" and
    // has to be changed along with them.
    if (!OperatorPin::isWellFormedPin(*pin))
        return complain(kBadInput, QStringLiteral("a PIN has %1 to %2 digits 0-9")
                                       .arg(OperatorPin::kMinDigits)
                                       .arg(OperatorPin::kMaxDigits));
    // A piped PIN is asked for once, since a second read would want a second line. On a terminal,
    // input that ends at the second prompt gives an empty optional, which is unequal to any PIN
    // and so counts as a difference.
    if (::isatty(STDIN_FILENO) == 1 && readSecretLine("The PIN again: ") != pin)
        return complain(kBadInput, QStringLiteral("the two PINs differ; nothing is changed"));
    const QString stored = OperatorPin::make(*pin);
    if (stored.isEmpty())
        return complain(kFailed, QStringLiteral("the PIN's hash cannot be made"));
    SettingsFile::Changes changes;
    changes.set.insert(sPrefOperatorPinHash, stored);
    // The failure count and the lock time belong to the old PIN. They go in the same save as the
    // new hash, so the new PIN does not start with failures or a lockout left over from the old
    // one.
    changes.removed = {sPrefOperatorPinFailures, sPrefOperatorPinLockedUntil};
    return save(changes);
}

// Removes the hash together with the failure count and the lock time. Unlike doDelete(), it does
// not look first whether anything is stored, so a script can call it without knowing whether a PIN
// is set.
int doRemovePin(const QStringList &args)
{
    if (!args.isEmpty())
        return usage();
    SettingsFile::Changes changes;
    changes.removed = {sPrefOperatorPinHash, sPrefOperatorPinFailures, sPrefOperatorPinLockedUntil};
    return save(changes);
}

} // namespace

int main(int argc, char **argv)
{
    Diagnostics::setProgramName(QStringLiteral("quil-defaults"));
    // The program makes no QCoreApplication, so the arguments are decoded here from the locale's
    // encoding. argv[0] is skipped.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.isEmpty())
        return usage();
    // Runs before the command is taken off the list. A returned value means the call is already
    // dealt with and is the exit status; no value means the arguments name a command.
    if (const std::optional<int> code = CommandLine::standardOption(
            args, QStringLiteral("quil-defaults"), kUsage, CommandLine::HelpVerb::Yes))
        return *code;
    // From here on args holds only what follows the command, so the size checks in the do...
    // functions do not count the command itself.
    const QString command = args.takeFirst();
    if (command == QLatin1String("read"))
        return doRead(args);
    if (command == QLatin1String("write"))
        return doWrite(args);
    if (command == QLatin1String("delete"))
        return doDelete(args);
    if (command == QLatin1String("export"))
        return doExport(args);
    if (command == QLatin1String("import"))
        return doImport(args);
    if (command == QLatin1String("set-pin"))
        return doSetPin(args);
    if (command == QLatin1String("remove-pin"))
        return doRemovePin(args);
    return usage();
}
