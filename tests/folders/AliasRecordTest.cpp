/*
 * Checks alias records from two sides: their byte format, and the search that finds an item again
 * after it has moved. RawRecord writes the format a second time, so encode() and decode() are
 * compared with something other than each other, and spoiled copies of it must be refused. The
 * resolution tests take a record first, then move, delete or replace the item, and only then
 * resolve. Everything happens inside one temporary folder, so moves are plain renames that keep
 * the inode the search goes by.
 */
#include "folders/AliasRecord.h"
#include "folders/MyAliasKit.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The record bytes as the format describes them, written independently of the encoder.
struct RawRecord
{
    QByteArray magic = "QALS";
    quint16 version = 1;
    // Bit 0x1 marks a folder and bit 0x2 a birth time; other bits make decode() refuse the record.
    quint16 flags = 0x1;
    quint64 device = 0x0102030405060708ull;
    quint64 inode = 0x1112131415161718ull;
    // Both time fields stay zero while bit 0x2 is clear, since a time without its flag is refused.
    qint64 seconds = 0;
    quint32 nanoseconds = 0;
    QByteArray path = "/srv/forweb";
    QByteArray mountPoint = "/";
    QByteArray trailer;

    // Writes sizeof(T) bytes, lowest first, whatever the byte order of the machine, so the type of
    // each field decides its width in the record.
    template<typename T>
    static void put(QByteArray &out, T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(value, bytes);
        out.append(bytes, sizeof(T));
    }

    // The fixed part takes 4 + 2 + 2 + 8 + 8 + 8 + 4 = 36 bytes; each path follows its own 4-byte
    // length. With the default values that makes 36 + 4 + 11 + 4 + 1 = 56 bytes.
    QByteArray bytes() const
    {
        QByteArray out = magic;
        put(out, version);
        put(out, flags);
        put(out, device);
        put(out, inode);
        put(out, seconds);
        put(out, nanoseconds);
        put(out, quint32(path.size()));
        out += path;
        put(out, quint32(mountPoint.size()));
        out += mountPoint;
        return out + trailer;
    }
};

class AliasRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fTemp.isValid()); }

    QString at(const QString &relative) const { return fTemp.path() + u'/' + relative; }

    QString makeFolder(const QString &relative) const
    {
        const QString path = at(relative);
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        return path;
    }

    // The parent folder is created first because rename() does not do so. The item keeps its
    // inode, which is what the resolution tests depend on.
    static bool move(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        return QDir().rename(from, to);
    }

    // Falls back to an empty record after a failure, so the test goes on to report it instead of
    // reading an empty optional.
    AliasRecord recordOf(const QString &path) const
    {
        const std::optional<AliasRecord> record = AliasRecord::fromPath(path);
        EXPECT_TRUE(record.has_value()) << path.toStdString();
        return record.value_or(AliasRecord());
    }

    QTemporaryDir fTemp;
};

TEST_F(AliasRecordTest, RecordOfAFolderDescribesItAndSurvivesTheBytes)
{
    const QString folder = makeFolder(QStringLiteral("events/for web"));
    // The detour through ".." and the trailing slash must be gone from the stored path, which is
    // compared with the plain folder path.
    const AliasRecord record = recordOf(folder + QStringLiteral("/../for web/"));

    EXPECT_EQ(record.path, folder);
    EXPECT_TRUE(record.isFolder);
    EXPECT_NE(record.inode, 0u);
    EXPECT_TRUE(folder.startsWith(record.mountPoint)) << record.mountPoint.toStdString();

    const QByteArray bytes = record.encode();
    RawRecord raw;
    // Not every file system reports a birth time, so the expected flags follow what the record
    // found: 0x3 with one, 0x1 without.
    raw.flags = record.hasBirthTime ? 0x3 : 0x1;
    raw.device = record.device;
    raw.inode = record.inode;
    raw.seconds = record.birthSeconds;
    raw.nanoseconds = record.birthNanoseconds;
    raw.path = record.path.toUtf8();
    raw.mountPoint = record.mountPoint.toUtf8();
    EXPECT_EQ(bytes, raw.bytes());
    EXPECT_EQ(AliasRecord::decode(bytes), record);
}

TEST_F(AliasRecordTest, RecordOfAFileIsNotAFolderRecordAndNothingGivesNoRecord)
{
    const QString file = at(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(TestSupport::writeFile(file, "jpeg"));
    EXPECT_FALSE(recordOf(file).isFolder);

    EXPECT_FALSE(AliasRecord::fromPath(QString()).has_value());
    EXPECT_FALSE(AliasRecord::fromPath(at(QStringLiteral("missing"))).has_value());
}

TEST_F(AliasRecordTest, DecodeRefusesEverythingButACompleteVersionOneRecord)
{
    struct Case
    {
        const char *name;
        // Spoils one property of a record that is otherwise valid, so a refusal can have only that
        // cause.
        std::function<void(RawRecord &)> edit;
    };
    const Case cases[] = {
        {"another magic", [](RawRecord &r) { r.magic = "QALZ"; }},
        {"version 2", [](RawRecord &r) { r.version = 2; }},
        {"version 0", [](RawRecord &r) { r.version = 0; }},
        {"unknown flag", [](RawRecord &r) { r.flags |= 0x4; }},
        {"birth time without its flag", [](RawRecord &r) { r.seconds = 5; }},
        {"nanoseconds beyond a second",
         [](RawRecord &r) {
             // The flag is set as well, or the record would already be refused for a time without
             // its flag. 1000000000 is the first value past the last valid nanosecond, 999999999.
             r.flags |= 0x2;
             r.nanoseconds = 1000000000u;
         }},
        {"relative path", [](RawRecord &r) { r.path = "srv/forweb"; }},
        {"empty path", [](RawRecord &r) { r.path.clear(); }},
        {"empty mount point", [](RawRecord &r) { r.mountPoint.clear(); }},
        {"NUL inside the path", [](RawRecord &r) { r.path = QByteArray("/srv\0x", 6); }},
        {"invalid UTF-8", [](RawRecord &r) { r.path = "/srv/\xC3\x28"; }},
        {"overlong UTF-8", [](RawRecord &r) { r.path = "/srv/\xC0\xAF"; }},
        {"path longer than the kernel takes",
         [](RawRecord &r) { r.path = "/" + QByteArray(4096, 'a'); }},
        {"trailing byte", [](RawRecord &r) { r.trailer = "x"; }},
    };
    // The unedited record must decode; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(AliasRecord::decode(RawRecord().bytes()).has_value());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawRecord raw;
        c.edit(raw);
        EXPECT_FALSE(AliasRecord::decode(raw.bytes()).has_value());
        EXPECT_FALSE(MyAliasKit::resolveAliasFromData(raw.bytes(), nullptr));
    }
}

TEST_F(AliasRecordTest, TruncatedRandomAndMutatedBytesNeverResolveOrCrash)
{
    const QByteArray valid = MyAliasKit::aliasDataForPath(makeFolder(QStringLiteral("forweb")));
    ASSERT_FALSE(valid.isEmpty());

    // Tries each proper prefix of a valid record, from no bytes to one byte short. The out-value
    // must keep its old text when resolving fails.
    for (qsizetype length = 0; length < valid.size(); ++length) {
        SCOPED_TRACE(length);
        QString path = QStringLiteral("untouched");
        EXPECT_FALSE(MyAliasKit::resolveAliasFromData(valid.left(length), &path));
        EXPECT_EQ(path, QStringLiteral("untouched"));
    }

    // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
    QRandomGenerator random(20261218);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes(random.bounded(200), Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // Odd rounds start with the valid magic, version and flags (4 + 2 + 2 bytes), which takes
        // the random rest past the header checks. An array shorter than 8 bytes grows to 8.
        if (round % 2)
            bytes.replace(0, qMin<qsizetype>(8, bytes.size()), valid.left(8));
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_FALSE(MyAliasKit::resolveAliasFromData(bytes, nullptr));
    }

    // A mutated record is either refused or exactly what its bytes say.
    for (qsizetype i = 0; i < valid.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bytes = valid;
            bytes[i] = char(bytes[i] ^ (1 << bit));
            // A flipped bit in the inode, for example, still leaves a well-formed record. Encoding
            // it again must give the same bytes, which shows that decode() neither dropped nor
            // corrected anything.
            if (const std::optional<AliasRecord> record = AliasRecord::decode(bytes)) {
                EXPECT_EQ(record->encode(), bytes) << "byte " << i << " bit " << bit;
            }
        }
    }
}

TEST_F(AliasRecordTest, ResolutionFindsTheItemAfterItMovesOrIsRenamed)
{
    struct Case
    {
        const char *name;
        QString from;
        QString to; // empty: left in place
    };
    const Case cases[] = {
        {"left in place", QStringLiteral("a/forweb"), QString()},
        {"renamed", QStringLiteral("a/forweb"), QStringLiteral("a/ForWeb 2026")},
        {"moved to another parent", QStringLiteral("a/forweb"), QStringLiteral("b/forweb")},
        {"moved and renamed far away", QStringLiteral("a/b/c/forweb"),
         QStringLiteral("x/y/z/w/elsewhere")},
        {"moved one level down", QStringLiteral("a/forweb"), QStringLiteral("a/inner/forweb")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in a folder of its own, so items left by earlier cases do not get in its
        // way.
        const QString base = QStringLiteral("case%1/").arg(n++);
        const QString from = makeFolder(base + c.from);
        const AliasRecord record = recordOf(from);
        QString expected = from;
        if (!c.to.isEmpty()) {
            expected = at(base + c.to);
            ASSERT_TRUE(move(from, expected));
        }

        const std::optional<AliasResolution> resolution = resolveAliasRecord(record);
        ASSERT_TRUE(resolution.has_value());
        EXPECT_EQ(resolution->path, expected);
        EXPECT_EQ(resolution->changed, !c.to.isEmpty());
        // The updated record must equal one taken afresh at the new place, ready to be stored
        // instead of the old one.
        EXPECT_EQ(resolution->updated, recordOf(expected));
    }
}

TEST_F(AliasRecordTest, TheItemItselfWinsOverANewcomerAtItsOldPath)
{
    const QString original = makeFolder(QStringLiteral("forweb"));
    const AliasRecord record = recordOf(original);
    const QString renamed = at(QStringLiteral("forweb-old"));
    ASSERT_TRUE(move(original, renamed));
    // The original still exists under its new name, so this folder is sure to have another inode.
    makeFolder(QStringLiteral("forweb"));

    const std::optional<AliasResolution> resolution = resolveAliasRecord(record);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, renamed);
}

TEST_F(AliasRecordTest, ADeletedItemIsLostUnlessSomethingNewStandsAtItsPath)
{
    // Bounds a search that is bound to fail to 20000 entries or two seconds.
    const AliasSearchLimits quick{20000, std::chrono::milliseconds(2000)};
    const QString folder = makeFolder(QStringLiteral("events/forweb"));
    const AliasRecord record = recordOf(folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());

    EXPECT_FALSE(resolveAliasRecord(record, quick).has_value());

    makeFolder(QStringLiteral("events/forweb"));
    const std::optional<AliasResolution> resolution = resolveAliasRecord(record, quick);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, folder);
    const AliasRecord newcomer = recordOf(folder);
    // The file system may hand the freed inode to the new folder. Without a birth time the two
    // cannot be told apart then, so a change is expected only when one of these differs.
    if (newcomer.hasBirthTime || newcomer.inode != record.inode) {
        EXPECT_TRUE(resolution->changed) << "the newcomer has its own identity";
    }
    EXPECT_EQ(resolution->updated, newcomer);
}

TEST_F(AliasRecordTest, AReusedInodeIsNotMistakenForTheItem)
{
    const AliasSearchLimits quick{20000, std::chrono::milliseconds(2000)};
    const QString folder = makeFolder(QStringLiteral("forweb"));
    AliasRecord record = recordOf(folder);
    // With nothing at the stored path, only the search by inode can find the folder.
    record.path = at(QStringLiteral("gone/forweb"));
    ASSERT_TRUE(resolveAliasRecord(record, quick).has_value()) << "control: found by inode";

    AliasRecord otherKind = record;
    // Same inode, but the record now asks for a file, so the folder that is found does not match.
    otherKind.isFolder = false;
    EXPECT_FALSE(resolveAliasRecord(otherKind, quick).has_value());

    if (!record.hasBirthTime)
        GTEST_SKIP() << "this file system keeps no birth times";
    AliasRecord bornLater = record;
    // One second of difference in the birth time is enough to make it another item.
    bornLater.birthSeconds += 1;
    EXPECT_FALSE(resolveAliasRecord(bornLater, quick).has_value());
}

TEST_F(AliasRecordTest, SearchNeverFollowsSymbolicLinks)
{
    const QString folder = makeFolder(QStringLiteral("a/forweb"));
    const AliasRecord record = recordOf(folder);
    const QString moved = at(QStringLiteral("deep/x/y/forweb"));
    ASSERT_TRUE(move(folder, moved));
    // Reached first through the link when links were followed.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("deep/x/y")), at(QStringLiteral("a/link"))));
    // This link leads back to the top of the tree, so a search that followed it would go round in
    // circles.
    ASSERT_TRUE(QFile::link(fTemp.path(), at(QStringLiteral("a/loop"))));

    const std::optional<AliasResolution> resolution = resolveAliasRecord(record);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, moved);
}

TEST_F(AliasRecordTest, SearchStopsAtItsEntryBudget)
{
    const QString folder = makeFolder(QStringLiteral("a/forweb"));
    const AliasRecord record = recordOf(folder);
    // Adds twenty folders, f0/g to f9/g, to be searched besides the one wanted, which lies four
    // levels deep.
    for (int i = 0; i < 10; ++i)
        makeFolder(QStringLiteral("f%1/g").arg(i));
    const QString moved = at(QStringLiteral("z/y/x/forweb"));
    ASSERT_TRUE(move(folder, moved));

    // Five entries do not reach the folder. The same record resolves with the default limits
    // below, so it is the budget that stopped this search.
    EXPECT_FALSE(resolveAliasRecord(record, {5, std::chrono::milliseconds(2000)}).has_value());
    const std::optional<AliasResolution> resolution = resolveAliasRecord(record);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, moved);
}

} // namespace
