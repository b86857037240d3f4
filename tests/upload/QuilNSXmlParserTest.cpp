// The answer parser as the upload client meets it: the worked answer, the rules for containers,
// leaves and pending text, the refusals (HTML, entities, size, depth) and what goes to the log.

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "upload/QuilNSXmlParser.h"

namespace {

using Map = QVariantMap;
using List = QVariantList;
QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

const QByteArray kWorkedAnswer = "<?xml version='1.0' encoding='UTF-8'?>\n"
                                 "<response>\n"
                                 "  <status>ok</status>\n"
                                 "  <message>Upload received</message>\n"
                                 "  <ids><id>101</id><id>102</id></ids>\n"
                                 "  <subdictionary kind='photo'><name>IMG_0001.JPG</name>"
                                 "</subdictionary>\n"
                                 "  <!-- server 2 -->\n"
                                 "</response>\n";

struct ParseCase
{
    const char *name;
    QByteArray document;
    // The expected mDictionary; an invalid value for none.
    QVariant expected;
};

class ParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseTest, GivesTheExpectedDictionary)
{
    const ParseCase &c = GetParam();
    QuilNSXmlParser parser(c.document);
    ASSERT_TRUE(parser.parse()) << parser.parserError().describe().toStdString();
    if (!c.expected.isValid()) {
        EXPECT_FALSE(parser.mDictionary.has_value());
        return;
    }
    ASSERT_TRUE(parser.mDictionary.has_value());
    EXPECT_EQ(QVariant(*parser.mDictionary), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParseTest,
    ::testing::Values(
        ParseCase{"WorkedExample", kWorkedAnswer,
                  Map{{qs("status"), qs("ok")},
                      {qs("message"), qs("Upload received")},
                      {qs("ids"), List{qs("101"), qs("102")}},
                      {qs("subdictionary"),
                       Map{{qs("kind"), qs("photo")}, {qs("name"), qs("IMG_0001.JPG")}}}}},
        ParseCase{"ResponseWithOnlyText", "<response>done</response>",
                  Map{{qs("value"), qs("done")}}},
        // The root key is looked up as written, so RESPONSE stays under its own name.
        ParseCase{"ContainerNamesIgnoreCaseKeysDoNot",
                  "<RESPONSE><Status>ok</Status><Ids><id>1</id></Ids></RESPONSE>",
                  Map{{qs("RESPONSE"), Map{{qs("Status"), qs("ok")}, {qs("Ids"), List{qs("1")}}}}}},
        ParseCase{"RepeatedLeafKeepsTheLastInADictionaryAndAllInAnArray",
                  "<response><a>1</a><a>2</a><ids><id>x</id><id>y</id></ids></response>",
                  Map{{qs("a"), qs("2")}, {qs("ids"), List{qs("x"), qs("y")}}}},
        ParseCase{"EmptyOrBlankLeafAddsNoKey",
                  "<response><a></a><b> \n\t </b><c/><d>4</d></response>", Map{{qs("d"), qs("4")}}},
        ParseCase{"TextIsTrimmed", "<response><a>\n   padded text \r\n</a></response>",
                  Map{{qs("a"), qs("padded text")}}},
        ParseCase{"PendingTextGoesToTheNextElementThatEnds", "<response><a>1<c/></a></response>",
                  Map{{qs("c"), qs("1")}}},
        ParseCase{"ContainerTextBeforeAChildWithTextIsLost", "<response>lost<a>kept</a></response>",
                  Map{{qs("a"), qs("kept")}}},
        ParseCase{"ContainerTextAfterTheLastChildIsItsValue",
                  "<response><a>1</a>lost<ids><id>1</id>end</ids>tail</response>",
                  Map{{qs("a"), qs("1")},
                      {qs("value"), qs("tail")},
                      {qs("ids"), List{qs("1"), qs("end")}}}},
        ParseCase{"ChildLeafReplacesTheAttributeOfItsName",
                  "<response kind='attr' other='o'><kind>child</kind></response>",
                  Map{{qs("kind"), qs("child")}, {qs("other"), qs("o")}}},
        ParseCase{"AttributesOfLeavesAndArraysAreIgnored",
                  "<response><a x='1'>2</a><ids y='3'><id z='4'>5</id></ids></response>",
                  Map{{qs("a"), qs("2")}, {qs("ids"), List{qs("5")}}}},
        ParseCase{"NestedDictionariesAndGroupcodes",
                  "<response><subdictionary><subdictionary2 n='1'><groupcodes><g>a</g>"
                  "</groupcodes></subdictionary2></subdictionary></response>",
                  Map{{qs("subdictionary"),
                       Map{{qs("subdictionary2"),
                            Map{{qs("n"), qs("1")}, {qs("groupcodes"), List{qs("a")}}}}}}}},
        ParseCase{"ArrayInsideArray",
                  "<response><ids><groupcodes><g>1</g></groupcodes>"
                  "<id>2</id></ids></response>",
                  Map{{qs("ids"), List{List{qs("1")}, qs("2")}}}},
        ParseCase{"OnlyTheLastPieceOfSplitTextSurvives",
                  "<response><a>first<![CDATA[second]]></a></response>",
                  Map{{qs("a"), qs("second")}}},
        ParseCase{"PredefinedEntitiesAreText", "<response><a>x &amp; y &lt;z&gt;</a></response>",
                  Map{{qs("a"), qs("x & y <z>")}}},
        ParseCase{"NamesKeepTheirPrefix", "<response xmlns:p='urn:x'><p:a>1</p:a></response>",
                  Map{{qs("xmlns:p"), qs("urn:x")}, {qs("p:a"), qs("1")}}},
        ParseCase{"LeafOutermostDropsEarlierLeavesAndKeepsLaterOnes",
                  "<answer><early>1</early><ids><id>2</id></ids><late>3</late></answer>",
                  Map{{qs("ids"), List{qs("2")}}, {qs("late"), qs("3")}}},
        ParseCase{"NoContainerAtAllGivesNone", "<answer><status>ok</status></answer>", QVariant()},
        ParseCase{"WithoutResponseTheHolderIsTheResult",
                  "<subdictionary><status>ok</status></subdictionary>",
                  Map{{qs("subdictionary"), Map{{qs("status"), qs("ok")}}}}},
        ParseCase{"ADoctypeWithoutDeclarationsIsAccepted",
                  "<!DOCTYPE response><response><a>1</a></response>", Map{{qs("a"), qs("1")}}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

struct RefusalCase
{
    const char *name;
    QByteArray document;
    qlonglong code;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusalTest, FailsWithAParserErrorAndNoDictionary)
{
    const RefusalCase &c = GetParam();
    QuilNSXmlParser parser(c.document);
    EXPECT_FALSE(parser.parse());
    EXPECT_FALSE(parser.mDictionary.has_value());
    EXPECT_TRUE(parser.mCurrentStringValue.isNull());
    EXPECT_EQ(parser.parserError().code, c.code);
    EXPECT_EQ(parser.parserError().domain, kParserErrorDomain);
    EXPECT_FALSE(parser.parserError().description.isEmpty());
}

QByteArray nested(int depth)
{
    return QByteArray("<response>") + QByteArray("<a>").repeated(depth - 1) + "x" +
           QByteArray("</a>").repeated(depth - 1) + "</response>";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RefusalTest,
    ::testing::Values(
        RefusalCase{"Empty", "", QuilNSXmlParser::PrematureEndOfDocument},
        RefusalCase{"OnlyWhiteSpace", " \r\n ", QuilNSXmlParser::PrematureEndOfDocument},
        RefusalCase{"Truncated", "<response><status>ok</status>",
                    QuilNSXmlParser::PrematureEndOfDocument},
        RefusalCase{"Mismatched", "<response><a>1</b></response>", QuilNSXmlParser::NotWellFormed},
        RefusalCase{"NotXml", "status=ok", QuilNSXmlParser::NotWellFormed},
        RefusalCase{"HtmlPage", "<html><body><p>Not Found</p></body></html>",
                    QuilNSXmlParser::HtmlDocument},
        RefusalCase{"HtmlInsideAResponseInAnyCase",
                    "<response><status>ok</status><HtMl/></response>",
                    QuilNSXmlParser::HtmlDocument},
        RefusalCase{"InternalEntities",
                    "<!DOCTYPE response [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
                    "<response><status>&b;</status></response>",
                    QuilNSXmlParser::EntityDeclarations},
        RefusalCase{"ExternalEntity",
                    "<!DOCTYPE response [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
                    "<response><status>&x;</status></response>",
                    QuilNSXmlParser::EntityDeclarations},
        RefusalCase{"ParameterEntity", "<!DOCTYPE response [<!ENTITY % p 'x'>]><response/>",
                    QuilNSXmlParser::EntityDeclarations},
        RefusalCase{"LargerThanOneMebibyte",
                    "<response><a>" + QByteArray(QuilNSXmlParser::kMaxAnswerSize, 'x') +
                        "</a></response>",
                    QuilNSXmlParser::AnswerTooLarge},
        RefusalCase{"NestedDeeperThan64", nested(QuilNSXmlParser::kMaxDepth + 1),
                    QuilNSXmlParser::NestingTooDeep}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(QuilNSXmlParser, AcceptsAnswersAtTheLimits)
{
    QuilNSXmlParser deep(nested(QuilNSXmlParser::kMaxDepth));
    EXPECT_TRUE(deep.parse());
    EXPECT_EQ(deep.mDictionary->value(QStringLiteral("a")).toString(), QStringLiteral("x"));

    const QByteArray frame = "<response><a></a></response>";
    QByteArray big = frame;
    big.insert(13, QByteArray(QuilNSXmlParser::kMaxAnswerSize - frame.size(), 'y'));
    ASSERT_EQ(big.size(), QuilNSXmlParser::kMaxAnswerSize);
    QuilNSXmlParser large(big);
    EXPECT_TRUE(large.parse());
    EXPECT_EQ(large.mDictionary->value(QStringLiteral("a")).toString().size(),
              QuilNSXmlParser::kMaxAnswerSize - frame.size());
}

TEST(QuilNSXmlParser, ParseErrorTellsWhere)
{
    QuilNSXmlParser parser("<response>\n<a>1</b>\n</response>");
    ASSERT_FALSE(parser.parse());
    EXPECT_EQ(parser.parserError().line, 2);
    EXPECT_GT(parser.parserError().column, 0);
    const QVariantMap error = parser.parserError().toVariantMap();
    EXPECT_EQ(error.value(QStringLiteral("line")).toLongLong(), 2);
    EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), kParserErrorDomain);
}

TEST(QuilNSXmlParser, HtmlAbortWritesItsMessage)
{
    DiagnosticCapture capture;
    QuilNSXmlParser parser("<!DOCTYPE html><html><head><title>500</title></head></html>");
    EXPECT_FALSE(parser.parse());
    EXPECT_TRUE(capture.contains(QStringLiteral("2011-09-16 This Parser NOT DESIGNED to parse "
                                                "HTML doc....")));
}

TEST(QuilNSXmlParser, CommentIsLoggedBetweenRulesAndOtherwiseIgnored)
{
    DiagnosticCapture capture;
    QuilNSXmlParser parser("<response><a>1</a><!-- server 2 --><b>2</b></response>");
    ASSERT_TRUE(parser.parse());
    const QString rule(42, QLatin1Char('='));
    const QStringList lines = capture.lines();
    const qsizetype at = lines.indexOf(QStringLiteral(" server 2 "));
    ASSERT_GT(at, 0) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at - 1], rule);
    EXPECT_EQ(lines[at + 1], rule);
    EXPECT_EQ(*parser.mDictionary, (Map{{QStringLiteral("a"), QStringLiteral("1")},
                                        {QStringLiteral("b"), QStringLiteral("2")}}));
}

TEST(QuilNSXmlParser, VerboseTracesEveryEventQuietOtherwise)
{
    const QByteArray document = "<response><a>1</a></response>";
    {
        DiagnosticCapture capture;
        QuilNSXmlParser parser(document);
        ASSERT_TRUE(parser.parse());
        EXPECT_TRUE(capture.lines().isEmpty())
            << capture.lines().join(QLatin1Char('\n')).toStdString();
    }
    DiagnosticCapture capture;
    QuilNSXmlParser parser(document);
    parser.doVerbose = true;
    ASSERT_TRUE(parser.parse());
    for (const char *event : {"parserDidStartDocument", "didStartElement [response]",
                              "didStartElement [a]", "foundCharacters [1]", "didEndElement [a]",
                              "didEndElement [response]", "parserDidEndDocument"}) {
        EXPECT_TRUE(capture.contains(QString::fromUtf8(event))) << event;
    }
}

TEST(QuilNSXmlParser, StartsWithTheDocumentHolderAndTheConfiguredSets)
{
    QuilNSXmlParser parser("<response/>");
    EXPECT_FALSE(parser.mDictionary.has_value());
    EXPECT_TRUE(parser.mCurrentStringValue.isNull());
    ASSERT_EQ(parser.mStack.size(), 1);
    EXPECT_FALSE(parser.mStack.first()->isArray);
    EXPECT_TRUE(parser.mStack.first()->dictionary.isEmpty());
    EXPECT_EQ(parser.curNode, nullptr);
    EXPECT_EQ(parser.itemNeedsArray,
              (QSet<QString>{QStringLiteral("ids"), QStringLiteral("groupcodes")}));
    EXPECT_EQ(parser.itemNeedsDictionary,
              (QSet<QString>{QStringLiteral("response"), QStringLiteral("subdictionary"),
                             QStringLiteral("subdictionary2")}));
    EXPECT_EQ(parser.rootKey, QStringLiteral("response"));
    EXPECT_FALSE(parser.doVerbose);
}

TEST(QuilNSXmlParser, ConfiguredSetsAndRootKeyDecide)
{
    QuilNSXmlParser parser("<reply><list><i>1</i></list><both>2</both></reply>");
    parser.itemNeedsDictionary.insert(QStringLiteral("reply"));
    parser.itemNeedsDictionary.insert(QStringLiteral("both"));
    parser.itemNeedsArray.insert(QStringLiteral("list"));
    parser.itemNeedsArray.insert(QStringLiteral("both"));
    parser.rootKey = QString();
    ASSERT_TRUE(parser.parse());
    // Without a root key the holder is the result; a name in both sets opens a dictionary.
    EXPECT_EQ(*parser.mDictionary,
              (Map{{QStringLiteral("reply"),
                    Map{{QStringLiteral("list"), List{QStringLiteral("1")}},
                        {QStringLiteral("both"),
                         Map{{QStringLiteral("value"), QStringLiteral("2")}}}}}}));
}

TEST(QuilNSXmlParser, StackAndNodeOperations)
{
    QuilNSXmlParser parser("<response/>");
    const auto holder = parser.popFromStack();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(parser.popFromStack(), nullptr);

    const auto first = QuilNSXmlParser::Node::newArray();
    const auto second = QuilNSXmlParser::Node::newDictionary();
    parser.pushOnStack(first);
    parser.pushOnStack(second);
    EXPECT_EQ(parser.mStack.first(), second);
    EXPECT_EQ(parser.popFromStack(), second);
    EXPECT_EQ(parser.popFromStack(), first);

    // Without a node a value is dropped, but the pending text is consumed all the same.
    parser.mCurrentStringValue = QStringLiteral("pending");
    parser.addToCurNodeWithData(QStringLiteral("v"), QStringLiteral("k"));
    EXPECT_TRUE(parser.mCurrentStringValue.isNull());

    parser.curNode = second;
    parser.mCurrentStringValue = QStringLiteral("pending");
    parser.addToCurNodeWithData(QString(), QStringLiteral("k"));
    EXPECT_EQ(parser.mCurrentStringValue, QStringLiteral("pending"));
    parser.addToCurNodeWithData(QStringLiteral("v1"), QStringLiteral("k"));
    parser.addToCurNodeWithData(QStringLiteral("v2"), QStringLiteral("k"));
    EXPECT_EQ(second->dictionary, (Map{{QStringLiteral("k"), QStringLiteral("v2")}}));

    parser.curNode = first;
    parser.addToCurNodeWithData(QStringLiteral("a"), QStringLiteral("ignored"));
    parser.addToCurNodeWithData(QStringLiteral("b"), QStringLiteral("ignored"));
    EXPECT_EQ(first->array, (List{QStringLiteral("a"), QStringLiteral("b")}));

    parser.addToParNode(first, QVariant(), QStringLiteral("n"));
    parser.addToParNode(first, Map{}, QStringLiteral("n"));
    parser.addToParNode(second, List{}, QStringLiteral("n"));
    parser.addToParNode(nullptr, QStringLiteral("x"), QStringLiteral("n"));
    EXPECT_EQ(first->array.size(), 3);
    EXPECT_EQ(second->dictionary.value(QStringLiteral("n")), QVariant(List{}));
}

} // namespace
