/*
 * Checks the system helpers that the logger offers: standard folders, memory figures, host and
 * version texts, and temporary files. Results that depend on the machine are compared with what
 * uname and sysconf report or with a regular expression, while the memory figures are also worked
 * out from a fixed text. Tests that need another folder set an environment variable for their own
 * scope, before they call the helper that reads it.
 */
#include "StdErrRedirect.h"
#include "common/TestSupport.h"
#include "logging/RENVIX_Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class EnvOverride
{
public:
    // The name is kept as a pointer, not copied, so it must outlive the object; the string
    // literals used here do.
    EnvOverride(const char *name, const QString &value)
        : fName(name)
        , fHad(qEnvironmentVariableIsSet(name))
        , fOld(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvOverride()
    {
        // An unset variable and an empty one both read as empty bytes, so the flag decides whether
        // to set the old value or remove the variable.
        if (fHad)
            qputenv(fName, fOld);
        else
            qunsetenv(fName);
    }

private:
    const char *fName;
    bool fHad;
    QByteArray fOld;
};

} // namespace

TEST(RENVIX_Base, FirstFoundDirectoryFollowsXdgFolders)
{
    using B = RENVIX_Base;
    struct Case
    {
        B::SearchPathDirectory kind;
        unsigned mask;
        QString expected;
    };
    // A mask of 0 gives the user's folder. With the local and system bits both set, the local
    // folder wins. Kinds that have no folder in a domain expect a null string.
    const Case cases[] = {
        {B::ApplicationSupportDirectory, B::UserDomainMask, QStringLiteral("~/.local/share")},
        {B::CachesDirectory, B::UserDomainMask, QStringLiteral("~/.cache")},
        {B::PreferencesDirectory, B::UserDomainMask, QStringLiteral("~/.config")},
        {B::DocumentDirectory, B::UserDomainMask, QStringLiteral("~/Documents")},
        {B::TrashDirectory, B::UserDomainMask, QStringLiteral("~/.local/share/Trash")},
        {B::ApplicationSupportDirectory, 0, QStringLiteral("~/.local/share")},
        {B::ApplicationSupportDirectory, B::LocalDomainMask | B::SystemDomainMask,
         QStringLiteral("/usr/local/share")},
        {B::ApplicationSupportDirectory, B::SystemDomainMask, QStringLiteral("/usr/share")},
        {B::CachesDirectory, B::SystemDomainMask, QStringLiteral("/var/cache")},
        {B::CachesDirectory, B::LocalDomainMask, QString()},
        {B::DocumentDirectory, B::SystemDomainMask, QString()},
        {B::DocumentDirectory, B::NetworkDomainMask, QString()},
    };
    for (const Case &c : cases) {
        // Puts kind and mask into one number, so that a failure tells which row it came from.
        SCOPED_TRACE(static_cast<int>(c.kind) * 100 + static_cast<int>(c.mask));
        const QString path = RENVIX_Log::firstFoundDirectoryType(c.kind, c.mask);
        EXPECT_EQ(path, c.expected);
        // The comparison above takes null and empty as equal; this one insists on null where there
        // is no folder.
        EXPECT_EQ(path.isNull(), c.expected.isNull());
    }
}

TEST(RENVIX_Base, FolderOutsideHomeIsGivenAsItIs)
{
    EnvOverride cache("XDG_CACHE_HOME", QStringLiteral("/var/tmp/elsewhere"));
    // The other user folders are given with a tilde; this one is not below the home folder, so it
    // keeps its full path.
    EXPECT_EQ(RENVIX_Base::firstFoundDirectoryType(RENVIX_Base::CachesDirectory,
                                                   RENVIX_Base::UserDomainMask),
              QStringLiteral("/var/tmp/elsewhere"));
}

TEST(RENVIX_Base, VmStatsAreConsistent)
{
    const QVariantMap stats = RENVIX_Log::vmStats();
    ASSERT_FALSE(stats.isEmpty());
    const quint64 pageSize = static_cast<quint64>(::sysconf(_SC_PAGESIZE));
    const quint64 pages = stats.value(QStringLiteral("freePages")).toULongLong();
    const quint64 bytes = stats.value(QStringLiteral("freeBytes")).toULongLong();
    EXPECT_GT(pages, 0u);
    // The byte count comes from whole pages of one reading, so the product must be exact even
    // though free memory changes all the time.
    EXPECT_EQ(bytes, pages * pageSize);
    EXPECT_EQ(stats.value(QStringLiteral("freeMB")).toULongLong(), bytes / 1048576);
    // The page count is stored as a 32-bit value, and readers of the map may depend on that type.
    EXPECT_EQ(stats.value(QStringLiteral("freePages")).metaType(), QMetaType::fromType<quint32>());
}

TEST(RENVIX_Base, VmStatsFromMeminfoText)
{
    const QByteArray meminfo = "MemTotal:       16384000 kB\n"
                               "MemFree:            8196 kB\n"
                               "MemAvailable:   12000000 kB\n"
                               "Buffers:          100000 kB\n";
    // 8196 kB are 8392704 bytes, which is 2049 pages of 4096 bytes; divided by 1048576 and rounded
    // down, that is 8 MB.
    QVariantMap stats = RENVIX_Base::vmStatsFromMeminfo(meminfo, 4096);
    EXPECT_EQ(stats.value(QStringLiteral("freePages")).toUInt(), 2049u);
    EXPECT_EQ(stats.value(QStringLiteral("freeBytes")).toULongLong(), 2049ull * 4096);
    EXPECT_EQ(stats.value(QStringLiteral("freeMB")).toULongLong(), 8u);
    // An unreadable page size counts as 4,096 bytes.
    EXPECT_EQ(RENVIX_Base::vmStatsFromMeminfo(meminfo, 0), stats);
    // With pages of 16384 bytes, 8196 / 16 = 512.25 is cut to 512. The byte count follows from the
    // whole pages, so it is 8388608 and not the 8392704 of the text.
    stats = RENVIX_Base::vmStatsFromMeminfo(meminfo, 16384);
    EXPECT_EQ(stats.value(QStringLiteral("freePages")).toUInt(), 512u);
    EXPECT_EQ(stats.value(QStringLiteral("freeBytes")).toULongLong(), 512ull * 16384);

    // Fewer than four values, or no free count, is no answer.
    EXPECT_TRUE(
        RENVIX_Base::vmStatsFromMeminfo("MemTotal: 1 kB\nMemFree: 1 kB\nBuffers: 1 kB\n", 4096)
            .isEmpty());
    EXPECT_TRUE(RENVIX_Base::vmStatsFromMeminfo("A: 1\nB: 2\nC: 3\nD: 4\n", 4096).isEmpty());
    EXPECT_TRUE(RENVIX_Base::vmStatsFromMeminfo(QByteArray(), 4096).isEmpty());
}

TEST(RENVIX_Base, HostModelAndArchEndsWithTheMachine)
{
    struct utsname names
    {
    };
    ASSERT_EQ(::uname(&names), 0);
    const QString text = RENVIX_Log::hostModelAndArch();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" (%1)").arg(QString::fromUtf8(names.machine))))
        << text.toStdString();
    // A position above 0 means that some model text stands before the bracket.
    EXPECT_GT(text.indexOf(QStringLiteral(" (")), 0);
}

TEST(RENVIX_Base, SystemVersionInfoHasItsShape)
{
    const QString info = RENVIX_Log::systemVersionInfo();
    // The dot does not match a line feed, so the first and the last part each have to stay on one
    // line.
    static const QRegularExpression shape(
        QStringLiteral("^.+ foundation \\(\\d+\\.\\d{3}\\);\\n\\d+MB \\(\\d+MB free\\); \\d+ CPU; "
                       "(BigEndian|LittleEndian|Unknown) \\((32|64)-bit\\); .+ \\(.+\\)$"));
    EXPECT_TRUE(shape.match(info).hasMatch()) << info.toStdString();
    // The dollar sign would also match before a line feed at the very end; the count rules that
    // out.
    EXPECT_EQ(info.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(info.contains(QStringLiteral(");\n")));
    EXPECT_TRUE(info.contains(QStringLiteral("; %1 CPU;").arg(::sysconf(_SC_NPROCESSORS_ONLN))));
    // The width comes from the size of a pointer: 8 bytes give 64-bit.
    EXPECT_TRUE(info.contains(QStringLiteral("(%1-bit)").arg(sizeof(void *) * 8)));
    EXPECT_TRUE(info.endsWith(RENVIX_Log::hostModelAndArch()));
}

TEST(RENVIX_Base, StartupInfoStartsWithABannerAndTheProcessName)
{
    const QString info = RENVIX_Log::startupInfo();
    EXPECT_TRUE(info.startsWith(QString(80, QLatin1Char('^')) +
                                QStringLiteral("\ntest_logging starting up\n")))
        << info.toStdString();
    // Two line feeds belong to the beginning checked above, which leaves one for the rest, as many
    // as the version text has.
    EXPECT_EQ(info.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(info.contains(QStringLiteral(" foundation (")));
}

TEST(RENVIX_Base, SafeTempFileCreatesAUniqueFileInTmpdir)
{
    const QString folder = TestSupport::isolatedHome() + QStringLiteral("/tmpdir");
    QDir().mkpath(folder);
    EnvOverride tmpdir("TMPDIR", folder);

    int fd = -1;
    // With a slot the file stays open and its descriptor goes to the caller, who has to close it.
    const QString withSlot = RENVIX_Log::safeTempFile(&fd);
    ASSERT_FALSE(withSlot.isEmpty());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QFileInfo(withSlot).absolutePath(), folder);
    // The name is as long as the row of X in the template, and those letters must have been
    // replaced.
    EXPECT_EQ(QFileInfo(withSlot).fileName().size(), 16);
    EXPECT_NE(QFileInfo(withSlot).fileName(), QStringLiteral("XXXXXXXXXXXXXXXX"));
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    EXPECT_EQ(TestSupport::readFile(withSlot), QByteArray("data"));

    // Without a slot the caller gets just the path, and the empty file must still be there.
    const QString withoutSlot = RENVIX_Log::safeTempFile(nullptr);
    ASSERT_FALSE(withoutSlot.isEmpty());
    EXPECT_NE(withoutSlot, withSlot);
    EXPECT_TRUE(QFileInfo::exists(withoutSlot));
    EXPECT_EQ(QFileInfo(withoutSlot).size(), 0);
}

TEST(RENVIX_Base, SafeTempFileInAMissingFolderFails)
{
    RENVIX_Log::resetForTesting();
    // With standard error off and no log file, the message would not reach the early buffer that
    // is checked below.
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    const QString folder = TestSupport::isolatedHome() + QStringLiteral("/no-such-tmp");
    EnvOverride tmpdir("TMPDIR", folder);
    // Starts with a value that is not -1, so that the check shows the call has set it on failure.
    int fd = 42;
    EXPECT_TRUE(RENVIX_Log::safeTempFile(&fd).isNull());
    EXPECT_EQ(fd, -1);
    EXPECT_TRUE(RENVIX_Log::earlyBufferForTesting().endsWith(
        QStringLiteral("ERROR: failed to create temporary file ") + folder +
        QStringLiteral("/XXXXXXXXXXXXXXXX (Error 2: No such file or directory)\n")))
        << RENVIX_Log::earlyBufferForTesting().toStdString();
    // There is no fixture here, so the test has to clear the switch and the buffered message
    // itself.
    RENVIX_Log::resetForTesting();
}
