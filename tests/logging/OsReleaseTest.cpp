/*
 * Checks how os-release text is turned into fields, and that a file is read the same way. A table
 * of small texts drives one parameterized test: each row is parsed by itself, and one key is
 * looked up in the result. The last test goes through a real file in a temporary folder and
 * through a path where there is none.
 */
#include "logging/OsRelease.h"
#include "common/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct ParseCase
{
    const char *name;
    const char *text;
    const char *key;
    const char *value; // nullptr: the key is not among the fields
};

class OsReleaseParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(OsReleaseParse, GivesTheValueTheShellWould)
{
    const ParseCase &c = GetParam();
    const OsRelease::Fields fields = OsRelease::parse(c.text);
    const QString key = QString::fromLatin1(c.key);
    if (!c.value) {
        EXPECT_FALSE(fields.contains(key)) << fields.value(key).toStdString();
        return;
    }
    // Has to come before the value is compared: looking up a missing key gives an empty string,
    // which would pass for the row whose value is meant to be empty.
    ASSERT_TRUE(fields.contains(key));
    EXPECT_EQ(fields.value(key), QString::fromUtf8(c.value));
}

// The rows are C literals, so a\\nb is a backslash and an n in the parsed text. Inside double
// quotes the backslash goes when it stands before a quote, dollar sign, backslash or backtick, and
// stays before the n; inside single quotes it stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, OsReleaseParse,
    ::testing::Values(
        ParseCase{"bare", "NAME=Debian\n", "NAME", "Debian"},
        ParseCase{"double_quotes", "NAME=\"Debian GNU/Linux\"\n", "NAME", "Debian GNU/Linux"},
        ParseCase{"single_quotes", "NAME='Testix'\n", "NAME", "Testix"},
        ParseCase{"escapes_inside_double_quotes",
                  "PRETTY_NAME=\"A \\\"quoted\\\" \\$name, a \\\\ and a \\`tick\\`\"\n",
                  "PRETTY_NAME", "A \"quoted\" $name, a \\ and a `tick`"},
        ParseCase{"other_backslash_inside_double_quotes_stays", "NAME=\"a\\nb\"\n", "NAME",
                  "a\\nb"},
        ParseCase{"no_escapes_inside_single_quotes", "NAME='a\\\"b'\n", "NAME", "a\\\"b"},
        ParseCase{"backslash_outside_quotes", "NAME=Debian\\ GNU\n", "NAME", "Debian GNU"},
        ParseCase{"joined_quotes", "NAME=\"Deb\"'ian'\n", "NAME", "Debian"},
        ParseCase{"utf8", "NAME=\"Tëstix\"\n", "NAME", "Tëstix"},
        ParseCase{"empty_value", "VERSION=\n", "VERSION", ""},
        ParseCase{"white_space_around_the_line", "  VERSION_ID=\"12\"  \r\n", "VERSION_ID", "12"},
        ParseCase{"later_assignment_wins", "NAME=one\nNAME=two\n", "NAME", "two"},
        ParseCase{"comment", "#NAME=commented\n", "#NAME", nullptr},
        ParseCase{"comment_is_not_an_assignment", "# NAME=commented\n", "NAME", nullptr},
        ParseCase{"lower_case_name", "name=lower\n", "name", nullptr},
        ParseCase{"name_starting_with_a_digit", "1NAME=x\n", "1NAME", nullptr},
        ParseCase{"no_equals_sign", "NAME\n", "NAME", nullptr},
        ParseCase{"blank_around_the_equals_sign", "NAME =x\n", "NAME ", nullptr}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(OsRelease, ReadsTheGivenFileAndNothingWhenItIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("os-release"));
    ASSERT_TRUE(TestSupport::writeFile(path, "NAME=Testix\nVERSION_ID=7\n"));
    const OsRelease::Fields fields = OsRelease::read(path);
    EXPECT_EQ(fields.value(QStringLiteral("NAME")), QStringLiteral("Testix"));
    EXPECT_EQ(fields.value(QStringLiteral("VERSION_ID")), QStringLiteral("7"));
    // A missing file gives no fields, not an error the caller has to handle.
    EXPECT_TRUE(OsRelease::read(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

} // namespace
