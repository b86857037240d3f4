/*
 * Checks PropertyList's XML writer and reader against each other, against fixed documents and
 * against Python's plistlib. Most values go out through toXml and back through fromXml, and the
 * result is compared with the start. Documents the writer would not produce are built by hand
 * around a shared header, to test what the reader refuses and what it takes from other writers.
 * One sample map with many value kinds feeds the round trip, the mutation test and the first
 * interop test, whose Python script repeats the same values, so a change to the map must be made
 * in both places.
 */
#include "plist/PropertyList.h"
#include "common/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Gives an invalid variant when either direction fails. The two steps share the error string,
// which may be null when the caller does not need the reason.
QVariant roundTrip(const QVariant &value, QString *error)
{
    const QByteArray xml = PropertyList::toXml(value, error);
    // Empty output is how the writer reports a refusal. Returning here keeps its message, which a
    // read of the empty document would replace with one about the wrong problem.
    if (xml.isEmpty())
        return {};
    return PropertyList::fromXml(xml, error);
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The body goes in as raw bytes, without escaping or checking, so tests can put broken markup
// inside an otherwise correct document. The header is the same one the writer test expects byte
// for byte.
QByteArray document(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// The Python script in the first interop test fails on a changed value and on an added or missing
// key alike, so its table has to follow this map.
QVariant everyKind()
{
    QByteArray binary;
    // 300 bytes cover every byte value once, then 0 to 43 again. Being a multiple of three, they
    // encode to exactly 400 base64 characters with no padding.
    for (int i = 0; i < 300; ++i)
        binary.append(static_cast<char>(i % 256));
    return QVariantMap{
        {QStringLiteral("text"), QStringLiteral("Zoë 漢字 😀 <&> \"quotes\" 'apos'\r\nline\ttab")},
        {QStringLiteral("empty text"), QString()},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("negative"), qlonglong(-42)},
        {QStringLiteral("big"), std::numeric_limits<qlonglong>::max()},
        {QStringLiteral("small"), std::numeric_limits<qlonglong>::min()},
        {QStringLiteral("real"), 0.1},
        {QStringLiteral("tiny real"), 5e-324},
        {QStringLiteral("whole real"), 3.0},
        {QStringLiteral("data"), binary},
        {QStringLiteral("empty data"), QByteArray()},
        {QStringLiteral("date"), utc(2026, 12, 28, 23, 59, 59)},
        {QStringLiteral("empty array"), QVariantList{}},
        {QStringLiteral("empty dict"), QVariantMap{}},
        {QStringLiteral("nested"),
         QVariantList{
             QVariantMap{{QStringLiteral("a"), QVariantList{qlonglong(1), QStringLiteral("b")}}},
             QVariantList{QVariantList{}}}},
        {QStringLiteral("ünïcode key"), QStringLiteral("v")},
    };
}

// Empty when python3 is not on the search path; the interop fixture then skips its tests.
QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

TEST(PropertyList, EveryValueKindRoundTrips)
{
    QString error;
    const QVariant value = everyKind();
    const QVariant back = roundTrip(value, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    // Variant equality is loose about types: a whole number 3 would equal the real 3.0, and two
    // date-times are equal when they name the same instant. The type and time zone checks below
    // catch what this comparison lets through.
    EXPECT_EQ(back, value);
    // Types come back in their canonical form.
    const QVariantMap map = back.toMap();
    EXPECT_EQ(map.value(QStringLiteral("negative")).metaType().id(), QMetaType::LongLong);
    // 3.0 is the risky case: written without a mark of being real, it could come back as an
    // integer.
    EXPECT_EQ(map.value(QStringLiteral("whole real")).metaType().id(), QMetaType::Double);
    EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
}

TEST(PropertyList, TopLevelValuesOfEveryKindRoundTrip)
{
    // The byte array needs its explicit length, because its first byte is zero and would otherwise
    // end it at once.
    const QVariantList values{
        QStringLiteral("just text"), true,           qlonglong(7), -2.5, QByteArray("\x00\x01", 2),
        utc(1970, 1, 1, 0, 0, 0),    QVariantList{}, QVariantMap{}};
    for (const QVariant &v : values) {
        SCOPED_TRACE(v.typeName());
        QString error;
        EXPECT_EQ(roundTrip(v, &error), v) << error.toStdString();
    }
}

TEST(PropertyList, RealsKeepTheirExactValue)
{
    // Chosen to need many digits or extreme exponents: 1/3 has no finite binary form, and
    // 2.2250738585072014e-308 is the smallest normal double. The comparison is exact, so a writer
    // that gives too few digits fails; 17 significant digits are enough to tell any two doubles
    // apart.
    const double values[] = {0.1, 1.0 / 3.0, -1e300, 123456789.123456789, 2.2250738585072014e-308};
    for (const double v : values) {
        QString error;
        const QVariant back = roundTrip(v, &error);
        EXPECT_EQ(back.toDouble(), v) << QByteArray::number(v, 'g', 17).constData();
    }
    // Plain comparison cannot check these values: -0.0 equals 0.0, so the sign bit is read
    // instead, and NaN does not even equal itself.
    EXPECT_TRUE(std::signbit(roundTrip(-0.0, nullptr).toDouble()));
    EXPECT_TRUE(std::isinf(roundTrip(std::numeric_limits<double>::infinity(), nullptr).toDouble()));
    EXPECT_TRUE(
        std::isnan(roundTrip(std::numeric_limits<double>::quiet_NaN(), nullptr).toDouble()));
}

TEST(PropertyList, AcceptsOtherIntegerAndListTypesOnInput)
{
    // 4000000000 is above the largest signed 32-bit number, 2147483647, so passing it through an
    // int would turn it into -294967296. 1.5 is exact in both float and double, so widening it
    // adds no rounding error.
    const QVariantMap in{
        {QStringLiteral("int"), int(-3)},
        {QStringLiteral("uint"), uint(4000000000u)},
        {QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("float"), 1.5f}};
    QString error;
    // A failed round trip becomes an empty map here, whose missing entries read as 0 or an empty
    // list and so fail the checks that follow.
    const QVariantMap back = roundTrip(in, &error).toMap();
    EXPECT_EQ(back.value(QStringLiteral("int")).toLongLong(), -3);
    EXPECT_EQ(back.value(QStringLiteral("uint")).toLongLong(), 4000000000LL);
    EXPECT_EQ(back.value(QStringLiteral("list")).toList(),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(back.value(QStringLiteral("float")).toDouble(), 1.5);
}

TEST(PropertyList, NonPropertyListValuesAreRefused)
{
    // One bad value anywhere inside refuses the whole document, so the list has bad values at the
    // top and inside containers. The bell character is here because XML 1.0 does not allow U+0007
    // in text, not even as a character reference.
    const QVariant values[] = {
        QVariant(),
        QVariant::fromValue(QPoint(1, 2)),
        QVariantMap{{QStringLiteral("deep"), QVariantList{QVariant()}}},
        QVariantList{QVariant::fromValue(QSize(1, 1))},
        QVariant(QDateTime()),
        // The document's date form has four-digit years only.
        QVariant(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)),
        QVariant(QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC)),
        QStringLiteral("bell \x07 character"),
    };
    for (const QVariant &v : values) {
        // The type name of an invalid variant is a null pointer, which must not reach the trace
        // message.
        SCOPED_TRACE(v.typeName() ? v.typeName() : "null");
        QString error;
        EXPECT_TRUE(PropertyList::toXml(v, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    // The predicate must agree with the writer, including for a bad value held inside a
    // dictionary.
    EXPECT_FALSE(PropertyList::isPropertyListValue(QVariant()));
    EXPECT_FALSE(PropertyList::isPropertyListValue(QVariantMap{{QStringLiteral("k"), QVariant()}}));
    EXPECT_TRUE(PropertyList::isPropertyListValue(everyKind()));
}

TEST(PropertyList, WriterProducesTheStandardDocumentShape)
{
    // The two bytes of "hi" encode to aGk= with one padding character. Keys come out in sorted
    // order because the map holds them that way, and the base64 text stands at the same indent as
    // its data tag, not one deeper.
    const QByteArray xml = PropertyList::toXml(
        QVariantMap{{QStringLiteral("a"), true}, {QStringLiteral("b"), QByteArray("hi")}});
    EXPECT_EQ(xml, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n"
                              "<dict>\n"
                              "\t<key>a</key>\n"
                              "\t<true/>\n"
                              "\t<key>b</key>\n"
                              "\t<data>\n"
                              "\taGk=\n"
                              "\t</data>\n"
                              "</dict>\n"
                              "</plist>\n"));
}

TEST(PropertyList, MalformedAndHostileDocumentsAreRefused)
{
    // Properly closed arrays, so that depth is what is wrong with them: 200 levels against a limit
    // of 128.
    QByteArray deep;
    for (int i = 0; i < 200; ++i)
        deep += "<array>";
    for (int i = 0; i < 200; ++i)
        deep += "</array>";

    struct Case
    {
        const char *name;
        QByteArray doc;
    };
    // Each case has one fault, named by its label. The integers lie one step outside the signed
    // 64-bit range at either end. The entity declaration would expand to just 100 characters, ten
    // times ten, so the reader has to refuse declared entities even when they are small.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not xml", QByteArray("hello world")},
        {"unknown element", document("<thing/>")},
        {"unknown element in dict", document("<dict><key>a</key><blob/></dict>")},
        {"key without value", document("<dict><key>a</key></dict>")},
        {"value without key", document("<dict><string>a</string></dict>")},
        {"bad base64", document("<data>!!!not base64</data>")},
        {"bad date", document("<date>2026-13-40T00:00:00Z</date>")},
        {"date without zone", document("<date>2026-12-01T00:00:00</date>")},
        {"integer too large", document("<integer>9223372036854775808</integer>")},
        {"integer too small", document("<integer>-9223372036854775809</integer>")},
        {"integer with letters", document("<integer>12ab</integer>")},
        {"empty integer", document("<integer></integer>")},
        {"bad real", document("<real>one</real>")},
        {"real with a group separator", document("<real>1,000</real>")},
        {"two top-level values", document("<true/><false/>")},
        {"text in true", document("<true>yes</true>")},
        {"element inside string", document("<string>a<b/>c</string>")},
        {"unterminated", QByteArray("<plist><dict><key>a</key>")},
        {"entity declaration",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                    "<!ENTITY b "
                    "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>")},
        {"external entity",
         QByteArray(
             "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<plist><string>&x;</string></plist>")},
        {"undeclared entity", document("<string>&nope;</string>")},
        {"nested too deep", document(deep)},
        {"over the size cap", QByteArray(PropertyList::kMaxDocumentSize + 1, ' ')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PropertyList::fromXml(c.doc, &error).isValid());
        // A refusal without a reason counts as a failure too, since callers have nothing else to
        // show.
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, NestingLimitCountsContainers)
{
    // n containers, each the only element of the one around it, around one text.
    const auto nested = [](int n, bool dictionaries) {
        // The text itself is not a container and does not count. For n = 2 with dictionaries the
        // result is {k: {k: leaf}}.
        QVariant value = QStringLiteral("leaf");
        for (int i = 0; i < n; ++i)
            value = dictionaries ? QVariant(QVariantMap{{QStringLiteral("k"), value}})
                                 : QVariant(QVariantList{value});
        return value;
    };
    for (const bool dictionaries : {false, true}) {
        SCOPED_TRACE(dictionaries ? "dictionaries" : "arrays");
        // The predicate, the writer and the reader must all put the limit at the same place:
        // kMaxDepth containers pass and one more fails.
        const QVariant atLimit = nested(PropertyList::kMaxDepth, dictionaries);
        EXPECT_TRUE(PropertyList::isPropertyListValue(atLimit));
        QString error;
        EXPECT_EQ(roundTrip(atLimit, &error), atLimit) << error.toStdString();

        const QVariant over = nested(PropertyList::kMaxDepth + 1, dictionaries);
        EXPECT_FALSE(PropertyList::isPropertyListValue(over));
        // Written by hand, since the writer refuses it: one more level around the limit.
        const QByteArray inner = PropertyList::toXml(atLimit);
        // Cuts out the outermost container with all it holds, from its opening tag up to the
        // closing root tag. Wrapped in one more container below, it makes a document of kMaxDepth
        // + 1 levels.
        const qsizetype begin = inner.indexOf(dictionaries ? "<dict>" : "<array>");
        const qsizetype end = inner.lastIndexOf("</plist>");
        const QByteArray body = inner.mid(begin, end - begin);
        const QByteArray deeper = dictionaries ? document("<dict><key>k</key>" + body + "</dict>")
                                               : document("<array>" + body + "</array>");
        EXPECT_FALSE(PropertyList::fromXml(deeper, &error).isValid());
        // The message has to state the limit, which also shows that depth was the cause and not a
        // mistake in the pasted document. A change of kMaxDepth needs a change here.
        EXPECT_TRUE(error.contains(QStringLiteral("128"))) << error.toStdString();
    }
    // A list of texts is a container too.
    QVariant lists = QStringList{QStringLiteral("leaf")};
    // Starts at 1 because the list of texts is already one container: with a limit of 128 the loop
    // adds 127 more.
    for (int i = 1; i < PropertyList::kMaxDepth; ++i)
        lists = QVariantList{lists};
    EXPECT_TRUE(PropertyList::isPropertyListValue(lists));
    EXPECT_FALSE(PropertyList::isPropertyListValue(QVariantList{lists}));
}

TEST(PropertyList, ReaderAcceptsOtherWritersForms)
{
    struct Case
    {
        const char *name;
        QByteArray doc;
        QVariant expected;
    };
    // Forms the writer does not produce itself. In the short date the parts left out take their
    // lowest value, so 2024-05Z is midnight on 1 May. In the split data, aGVs gives "hel" and bG8=
    // gives "lo", with the white space between them ignored.
    const Case cases[] = {
        {"bare value without plist root", QByteArray("<string>x</string>"), QStringLiteral("x")},
        {"hex integer", document("<integer>0x1F</integer>"), qlonglong(31)},
        {"negative hex integer", document("<integer>-0x10</integer>"), qlonglong(-16)},
        {"integer with spaces", document("<integer> 12 </integer>"), qlonglong(12)},
        {"short date", document("<date>2024-05Z</date>"), utc(2024, 5, 1, 0, 0, 0)},
        {"data over several lines", document("<data>\n  aGVs\n  bG8=\n</data>"),
         QByteArray("hello")},
        {"entities in text", document("<string>&lt;a&gt; &amp; &#233;&#x4E2D;</string>"),
         QStringLiteral("<a> & é中")},
        {"cdata", document("<string><![CDATA[<raw>]]></string>"), QStringLiteral("<raw>")},
        {"comments", document("<!-- c --><dict><!-- c --><key>k</key><!-- c --><true/></dict>"),
         QVariantMap{{QStringLiteral("k"), true}}},
        {"duplicate key keeps the last",
         document("<dict><key>k</key><true/><key>k</key><false/></dict>"),
         QVariantMap{{QStringLiteral("k"), false}}},
        {"empty string element", document("<string/>"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant v = PropertyList::fromXml(c.doc, &error);
        // Checked apart from the value, because an empty text is a valid result and must not be
        // confused with a refusal.
        EXPECT_TRUE(v.isValid()) << error.toStdString();
        EXPECT_EQ(v, c.expected);
    }
}

TEST(PropertyList, NeverCrashesOnMutatedDocuments)
{
    const QByteArray good = PropertyList::toXml(everyKind());
    // Every truncation and a spread of single-byte corruptions: the reader must refuse or accept,
    // never crash or hang, and say why whenever it refuses.
    const qsizetype end = good.lastIndexOf("</plist>");
    for (qsizetype n = 0; n < good.size(); n += 7) {
        QString error;
        const bool read = PropertyList::fromXml(good.left(n), &error).isValid();
        // A cut before the closing root tag must be refused. From there on the value is already
        // complete, so the reader may go either way, as long as it explains a refusal.
        if (n < end) {
            EXPECT_FALSE(read) << n;
        }
        if (!read) {
            EXPECT_FALSE(error.isEmpty()) << n;
        }
    }
    for (qsizetype i = 0; i < good.size(); i += 3) {
        QByteArray bad = good;
        // The mask is not zero, so the byte always changes: '<' (0x3C) becomes 'f' (0x66). Each
        // round starts from a fresh copy, so a document has one wrong byte at a time.
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        QString error;
        // A changed byte inside a text or a number can still leave a correct document, so
        // acceptance is no failure here.
        if (!PropertyList::fromXml(bad, &error).isValid()) {
            EXPECT_FALSE(error.isEmpty()) << i;
        }
    }
}

TEST(PropertyList, ReadFileOfAMissingFileSaysWhich)
{
    // A new temporary folder is empty, so the file is certain to be missing.
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(
        PropertyList::readFile(dir.filePath(QStringLiteral("missing.plist")), &error).isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("missing.plist")));
}

// Interoperability with Python's plistlib, the reference reader and writer of the format.
class PlistlibInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (python().isEmpty())
            GTEST_SKIP() << "python3 is not installed";
    }

    // Runs the script with input on its standard input and returns what it printed. A failing exit
    // code is recorded as a test failure together with Python's error output, and the printed text
    // is still returned so the caller can show it.
    static QByteArray runPython(const QString &script, const QByteArray &input, int *exitCode)
    {
        QProcess p;
        p.start(python(), {QStringLiteral("-c"), script});
        p.write(input);
        // The script reads its input to the end, so it would wait without this.
        p.closeWriteChannel();
        p.waitForFinished(30000);
        *exitCode = p.exitCode();
        if (p.exitCode() != 0)
            ADD_FAILURE() << p.readAllStandardError().constData();
        return p.readAllStandardOutput();
    }
};

TEST_F(PlistlibInterop, PlistlibReadsOurDocumentsWithTheSameValuesAndTypes)
{
    const QByteArray ours = PropertyList::toXml(everyKind());
    // Python describes each value with its type, and checks it against the expected values.
    const QString script = QStringLiteral(R"PY(
import plistlib, sys, datetime
d = plistlib.loads(sys.stdin.buffer.read())
expect = {
  "text": "Zo\u00eb \u6f22\u5b57 \U0001F600 <&> \"quotes\" 'apos'\r\nline\ttab",
  "empty text": "", "yes": True, "no": False, "negative": -42,
  "big": 9223372036854775807, "small": -9223372036854775808,
  "real": 0.1, "tiny real": 5e-324, "whole real": 3.0,
  "data": bytes(i % 256 for i in range(300)), "empty data": b"",
  "date": datetime.datetime(2026, 12, 28, 23, 59, 59),
  "empty array": [], "empty dict": {},
  "nested": [{"a": [1, "b"]}, [[]]], "\u00fcn\u00efcode key": "v",
}
for k, v in expect.items():
    got = d[k]
    if got != v or type(got) is not type(v):
        print("mismatch", repr(k), repr(got), repr(v)); sys.exit(1)
if set(d) != set(expect):
    print("keys", sorted(d)); sys.exit(1)
print("ok")
)PY");
    int code = -1;
    const QByteArray out = runPython(script, ours, &code);
    EXPECT_EQ(code, 0);
    // The script prints the first mismatch on standard output, so showing the output tells which
    // key differs.
    EXPECT_EQ(out.trimmed(), QByteArray("ok")) << out.constData();
}

TEST_F(PlistlibInterop, PlistlibDocumentsReadBackToTheSameValues)
{
    // dumps sorts keys by default, as QVariantMap does, which lets the two documents be compared
    // byte for byte at the end.
    const QString script = QStringLiteral(R"PY(
import plistlib, sys, datetime
v = {
  "text": "Zo\u00eb \u6f22\u5b57 \U0001F600 <&>", "yes": True, "no": False,
  "negative": -42, "big": 9223372036854775807, "real": 0.1, "whole real": 3.0,
  "data": bytes(range(256)) * 2, "date": datetime.datetime(2027, 1, 1, 0, 0, 1),
  "empty array": [], "empty dict": {}, "nested": [{"a": [1, "b"]}, [[]]],
}
sys.stdout.buffer.write(plistlib.dumps(v))
)PY");
    int code = -1;
    const QByteArray theirs = runPython(script, {}, &code);
    ASSERT_EQ(code, 0);
    QString error;
    const QVariant value = PropertyList::fromXml(theirs, &error);
    ASSERT_TRUE(value.isValid()) << error.toStdString();
    QByteArray data;
    // The same 512 bytes as the script's bytes(range(256)) * 2.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 256; ++i)
            data.append(static_cast<char>(i));
    const QVariantMap expected{
        {QStringLiteral("text"), QStringLiteral("Zoë 漢字 😀 <&>")},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("negative"), qlonglong(-42)},
        {QStringLiteral("big"), std::numeric_limits<qlonglong>::max()},
        {QStringLiteral("real"), 0.1},
        {QStringLiteral("whole real"), 3.0},
        {QStringLiteral("data"), data},
        {QStringLiteral("date"), utc(2027, 1, 1, 0, 0, 1)},
        {QStringLiteral("empty array"), QVariantList{}},
        {QStringLiteral("empty dict"), QVariantMap{}},
        {QStringLiteral("nested"),
         QVariantList{
             QVariantMap{{QStringLiteral("a"), QVariantList{qlonglong(1), QStringLiteral("b")}}},
             QVariantList{QVariantList{}}}},
    };
    EXPECT_EQ(value.toMap(), expected);
    // Same bytes as plistlib writes for the same value: same document shape.
    EXPECT_EQ(PropertyList::toXml(expected), theirs);
}
