// What the station hands the relaunch tool, which companion names it refuses, and starting an
// application directly.

#include "windows/ApplicationRelaunch.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ApplicationRelaunch;

namespace {

// Passed to requestFor() as the station's own path and process number, so the expected arguments
// depend neither on where the test program lies nor on its real process number.
const QString kOwnPath = QStringLiteral("/opt/station/bin/quil-rizudezivi");
constexpr qint64 kOwnProcess = 4242;

// Runs each kind of info through requestFor() and then toolArguments(), which yields three
// strings: the path to start, a process number and the launch flags. The number is the station's
// own when the request terminates it, and "0" when the station stays.
TEST(RelaunchRequestTest, ArgumentsForEachKindOfInfo)
{
    QPushButton button;
    QAction action(QStringLiteral("Restart"));
    QLabel label;
    struct Case
    {
        const char *name;
        // Holds a pointer to an object, nothing at all, or a dictionary; requestFor() tells these
        // apart by the variant's type.
        QVariant info;
        QStringList arguments;
        bool terminate;
        QObject *sender;
    };
    // The label shows the difference between the two ways to name a sender: passed bare it is
    // dropped, because it is neither button nor action, but under the sender key of a dictionary
    // it is kept. For the flags, 0xFFFFFFFF has all 32 bits set and so is written "-1", while a
    // text holding digits isn't converted and the default of 1 is used.
    const Case cases[] = {
        {"a button restarts the station on its behalf",
         QVariant::fromValue(&button),
         {kOwnPath, QStringLiteral("4242"), QStringLiteral("1")},
         true,
         &button},
        {"a menu action restarts on its behalf",
         QVariant::fromValue(&action),
         {kOwnPath, QStringLiteral("4242"), QStringLiteral("1")},
         true,
         &action},
        {"none restarts",
         QVariant(),
         {kOwnPath, QStringLiteral("4242"), QStringLiteral("1")},
         true,
         nullptr},
        {"another object restarts without a sender",
         QVariant::fromValue(&label),
         {kOwnPath, QStringLiteral("4242"), QStringLiteral("1")},
         true,
         nullptr},
        {"a dictionary without flags launches with 1 and terminates",
         QVariantMap{{sPrefKeyPathOfAppToLaunch, QStringLiteral("/opt/other")},
                     {sPrefKeySender, QVariant::fromValue(static_cast<QObject *>(&label))}},
         {QStringLiteral("/opt/other"), QStringLiteral("4242"), QStringLiteral("1")},
         true,
         &label},
        {"the companion's dictionary keeps the station running",
         QVariantMap{{sPrefKeyPathOfAppToLaunch, QStringLiteral("/opt/station/bin/companion")},
                     {sPrefKeyLSLaunchFlags, kCompanionLaunchFlags},
                     {sPrefKeyTerminateSelf, false}},
         {QStringLiteral("/opt/station/bin/companion"), QStringLiteral("0"),
          QStringLiteral("1049344")},
         false,
         nullptr},
        {"terminateSelf present at all keeps the station running",
         QVariantMap{{sPrefKeyPathOfAppToLaunch, QStringLiteral("/opt/x")},
                     {sPrefKeyTerminateSelf, true}},
         {QStringLiteral("/opt/x"), QStringLiteral("0"), QStringLiteral("1")},
         false,
         nullptr},
        {"negative flags travel as a signed 32-bit decimal",
         QVariantMap{{sPrefKeyPathOfAppToLaunch, QStringLiteral("/opt/x")},
                     {sPrefKeyLSLaunchFlags, qlonglong(0xFFFFFFFFLL)}},
         {QStringLiteral("/opt/x"), QStringLiteral("4242"), QStringLiteral("-1")},
         true,
         nullptr},
        {"flags of another type count as absent",
         QVariantMap{{sPrefKeyPathOfAppToLaunch, QStringLiteral("/opt/x")},
                     {sPrefKeyLSLaunchFlags, QStringLiteral("1049344")}},
         {QStringLiteral("/opt/x"), QStringLiteral("4242"), QStringLiteral("1")},
         true,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Request> request = requestFor(c.info, kOwnPath, kOwnProcess);
        // Must be fatal, since the lines below dereference the request.
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(toolArguments(*request), c.arguments);
        EXPECT_EQ(request->terminate, c.terminate);
        // Compares the object itself, so a request with a different sender, or with one where none
        // is expected, fails.
        EXPECT_EQ(request->sender.data(), c.sender);
    }
}

TEST(RelaunchRequestTest, ADictionaryWithoutAnApplicationLaunchesNothing)
{
    // Three ways to have no path: the key is absent, it holds a null string, or it holds a number.
    // The number matters because a variant of 42 converts readily to the text "42", which must not
    // be taken for a path.
    for (const QVariant &path : {QVariant(), QVariant(QString()), QVariant(42)}) {
        SCOPED_TRACE(path.typeName() ? path.typeName() : "absent");
        QVariantMap info{{sPrefKeyLSLaunchFlags, 1}};
        // An invalid variant stands for the absent key, so nothing is inserted for it.
        if (path.isValid())
            info.insert(sPrefKeyPathOfAppToLaunch, path);
        // Made anew in each pass, so a message from an earlier pass can't satisfy the check of
        // this one.
        DiagnosticCapture capture;
        EXPECT_FALSE(requestFor(info, kOwnPath, kOwnProcess).has_value());
        EXPECT_TRUE(
            capture.contains(QStringLiteral("No key = [pathOfAppToLaunch] not specified..")));
        // Nor does relaunch() start anything or ask the station to quit.
        EXPECT_FALSE(relaunch(info));
    }
}

TEST(RelaunchRequestTest, WithoutTheRelaunchToolNothingIsLaunched)
{
    // An empty directory as the prefix makes sure that the relaunch tool is not found, whatever is
    // installed on the machine.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    AppPaths::setPrefixForTesting(prefix.path());
    DiagnosticCapture capture;
    // The terminate key is present, which by itself keeps the station running, so the test process
    // would not be asked to quit even if the launch went ahead.
    const bool started = relaunch(QVariantMap{
        {sPrefKeyPathOfAppToLaunch, QStringLiteral("/bin/true")}, {sPrefKeyTerminateSelf, false}});
    // The prefix outlives this test, so it is put back before the results are looked at.
    AppPaths::setPrefixForTesting(QString());
    EXPECT_FALSE(started);
    EXPECT_TRUE(capture.contains(QStringLiteral("is missing; nothing is launched")));
}

TEST(CompanionLaunchTest, ParametersForANameBesideTheStation)
{
    QObject controller;
    // The dictionary holds path and flags twice, under the relaunch keys that requestFor() reads
    // and under the application keys that launchApplication() reads, so the same dictionary serves
    // both ways of starting.
    const std::optional<QVariantMap> parameters = companionLaunchParameters(
        QStringLiteral("quil-durizoruvodu"), QStringLiteral("/opt/station/bin"), &controller);
    ASSERT_TRUE(parameters.has_value());
    const QString path = QStringLiteral("/opt/station/bin/quil-durizoruvodu");
    EXPECT_EQ(parameters->value(sPrefKeyPathOfAppToLaunch), path);
    EXPECT_EQ(parameters->value(sApplicationPath), path);
    EXPECT_EQ(parameters->value(sPrefKeyLSLaunchFlags).toInt(), 1049344);
    EXPECT_EQ(parameters->value(sApplicationLaunchFlags).toInt(), 1049344);
    EXPECT_EQ(parameters->value(sPrefKeySender).value<QObject *>(), &controller);
    // Presence is checked apart from the value: an absent key would also read as false below, yet
    // requestFor() takes absence to mean that the station terminates.
    ASSERT_TRUE(parameters->contains(sPrefKeyTerminateSelf));
    EXPECT_FALSE(parameters->value(sPrefKeyTerminateSelf).toBool());

    // Feeds the dictionary on to requestFor() to show that the two agree: the process number comes
    // out as "0" and the station keeps running.
    const std::optional<Request> request = requestFor(*parameters, kOwnPath, kOwnProcess);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(toolArguments(*request),
              (QStringList{path, QStringLiteral("0"), QStringLiteral("1049344")}));
    EXPECT_FALSE(request->terminate);
}

TEST(CompanionLaunchTest, RefusesWhatIsNotAPlainName)
{
    struct Case
    {
        const char *name;
        // False for the empty name alone: it is refused like the others but without a message.
        bool diagnosed;
    };
    // Two dots are refused anywhere in the name, not just as a path step, which is why
    // "companion..old" is in the list.
    const Case cases[] = {
        {"", false},
        {"/usr/bin/xterm", true},
        {"../bin/companion", true},
        {"sub/companion", true},
        {"..", true},
        {".", true},
        {"companion..old", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        EXPECT_FALSE(companionLaunchParameters(QString::fromUtf8(c.name),
                                               QStringLiteral("/opt/station/bin"), nullptr)
                         .has_value());
        // Compared with the expected flag rather than just required, so a message for the empty
        // name fails as well.
        EXPECT_EQ(capture.contains(QStringLiteral("is not the name of an application beside the "
                                                  "station; nothing is launched")),
                  c.diagnosed);
    }
}

// Gives each test a directory of its own with a small recording program in it. A test starts the
// program through launchApplication() and learns from the record file what the new process really
// received.
class LaunchApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fRecord = fDir.filePath(QStringLiteral("record"));
        fProgram = fDir.filePath(QStringLiteral("companion"));
        // Records its process number, its arguments and two variables of its environment.
        ASSERT_TRUE(TestSupport::writeRecordingProgram(
            fProgram, fRecord,
            QStringLiteral("echo \"pid=$$\"; for a in \"$@\"; do echo \"arg=$a\"; done\n"
                           "echo \"flags=$QUIL_LAUNCH_FLAGS\"; echo \"extra=$EXTRA\"")));
    }

    // Waits up to ten seconds for the record, since the program runs in a process of its own, and
    // returns an empty list when none appears. Dropping empty parts removes the piece after the
    // last line break; a line such as "extra=" stays, so a variable that was not set still shows.
    QStringList waitForRecord()
    {
        if (!QTest::qWaitFor([&] { return QFile::exists(fRecord); }, 10000))
            return {};
        return QString::fromUtf8(TestSupport::readFile(fRecord))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir fDir;
    QString fRecord;
    QString fProgram;
};

TEST_F(LaunchApplicationTest, StartsTheProgramWithItsArgumentsEnvironmentAndFlags)
{
    // The argument with a space shows that arguments are handed over as a list and not joined and
    // split again. The flags have no argument of their own; the program finds them in its
    // environment.
    const QVariantMap description{
        {sApplicationPath, fProgram},
        {sApplicationArgv, QStringList{QStringLiteral("one"), QStringLiteral("two words")}},
        {sApplicationEnvironment, QVariantMap{{QStringLiteral("EXTRA"), QStringLiteral("yes")}}},
        {sApplicationLaunchFlags, kCompanionLaunchFlags},
    };
    const std::optional<QVariantMap> launched = launchApplication(description);
    ASSERT_TRUE(launched.has_value());
    const QStringList record = waitForRecord();
    // Without this stop an empty record would go on to be compared as process number 0.
    ASSERT_FALSE(record.isEmpty()) << "the program did not run";
    // Skips the four characters of "pid=", so "pid=1234" gives 1234.
    const qint64 pid = record.value(0).mid(4).toLongLong();
    EXPECT_EQ(record.mid(1),
              (QStringList{QStringLiteral("arg=one"), QStringLiteral("arg=two words"),
                           QStringLiteral("flags=1049344"), QStringLiteral("extra=yes")}));
    // The copy carries the launched process's number; the rest of the description is unchanged.
    EXPECT_EQ(launched->value(sApplicationProcessSerialNumberHigh).toLongLong(), pid >> 32);
    // The number is split into two halves of 32 bits: 1234 gives 0 for the high half and 1234 for
    // the low one.
    EXPECT_EQ(launched->value(sApplicationProcessSerialNumberLow).toLongLong(), pid & 0xffffffff);
    // Taking out the two added keys must leave exactly the description passed in.
    QVariantMap rest = *launched;
    rest.remove(sApplicationProcessSerialNumberHigh);
    rest.remove(sApplicationProcessSerialNumberLow);
    EXPECT_EQ(rest, description);
}

TEST_F(LaunchApplicationTest, WhatIsNotAnExecutableIsNotLaunched)
{
    // Without the execute permission the program is a file that exists but can't be run. The
    // directory in the list below is the opposite case: it may well carry that permission and
    // still is no program.
    QFile::setPermissions(fProgram, QFile::ReadOwner | QFile::WriteOwner);
    for (const QString &path :
         {QString(), fDir.filePath(QStringLiteral("missing")), fProgram, fDir.path()}) {
        SCOPED_TRACE(path.toStdString());
        DiagnosticCapture capture;
        EXPECT_FALSE(launchApplication({{sApplicationPath, path}}).has_value());
        EXPECT_TRUE(capture.contains(QStringLiteral("is not an application: error")));
    }
}

} // namespace
