// The package's picture is made while the guest types, and the submit writes the package of the
// photo that is there at submit: the latest hand-off's, read again when its file changed.

#include "StationFixture.h"

#include "package/PackageFixtures.h"
#include "package/PackageWriter.h"
#include "settings/Preferences.h"
#include "station/StationWindow.h"

#include <QFile>
#include <QImage>
#include <QPushButton>

#include <cstdio>
#include <functional>

namespace {

// Runs one e-mail submit per case and compares the package on disk, pixel by pixel, with one the
// writer makes straight from the expected photo. The fixture launches the station with e-mail
// confirmation off, so a single address is enough to submit. Each case hands off a landscape
// photo, lets something happen before the submit, then checks the new package and the diagnostics,
// which tell whose prepared picture was used. Packages pile up over the cases, so each run looks
// only at what was added since its start.
class PackagePreparationTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked
        // before anything else is touched.
        if (HasFatalFailure())
            return;
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store().setBool(false, sPrefMustConfirmEmail);
        launch();
    }

    // The package's pixels of the photo at path as the writer makes them from the file itself.
    QImage writtenFromTheFile(const QString &path)
    {
        PackageWriter writer;
        const QString out = tempPath(QStringLiteral("reference.jpg"));
        // Removed first, so that a reference left by an earlier case cannot be read as this one.
        QFile::remove(out);
        EXPECT_TRUE(writer.imageAtPath(path, PackageWriter::kMaxDimension, out, {}));
        return QImage(writer.lastWrittenPath());
    }

    void submit()
    {
        store().setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
        window().submitButton()->click();
    }

    bool logged(const QString &text) const
    {
        return fDiagnostics.lines().join(QLatin1Char('\n')).contains(text);
    }
};

TEST_F(PackagePreparationTest, SubmitWritesThePackageOfThePhotoThereAtSubmit)
{
    const QByteArray landscape = PackageFixtures::jpegWithOrientation(2400, 1800, std::nullopt);
    const QByteArray portrait = PackageFixtures::jpegWithOrientation(1800, 2400, 6);
    const QString first =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("A.jpg")), landscape);
    const QString second =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B.jpg")), portrait);
    const QString portraitCopy =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B-copy.jpg")), portrait);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty() || portraitCopy.isEmpty());

    struct Case
    {
        const char *name;
        bool waitForIntake;
        // What happens between the intake of the first photo and the submit.
        std::function<void()> meanwhile;
        QString shown;    // the photo the package must show
        QString prepared; // the photo whose preparation is used; empty: none
    };
    const Case cases[] = {
        {"nothing", true, [] {}, first, first},
        {"a newer hand-off", true,
         [&] {
             handOff(QStringLiteral("47"), second);
             ASSERT_TRUE(waitForIntake(second));
         },
         second, second},
        {"the photo's file replaced", true,
         [&] {
             const QString replacement = first + QStringLiteral(".new");
             ASSERT_TRUE(QFile::copy(portraitCopy, replacement));
             // rename replaces the existing file under its old path, which QFile::rename refuses
             // to do; the path handed off stays the same while its content changes.
             ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(),
                                   QFile::encodeName(first).constData()),
                       0);
         },
         portraitCopy, QString()},
        {"submitted before the photo is on show", false, [] {}, first, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One case leaves the portrait under A.jpg, so the landscape is put back before each case.
        ASSERT_TRUE(PackageFixtures::writeFixture(first, landscape) == first);
        const QStringList before = packages();
        handOff(QStringLiteral("47"), first);
        if (c.waitForIntake) {
            ASSERT_TRUE(waitForIntake(first));
        }
        // An ASSERT inside the lambda leaves only the lambda; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(c.meanwhile());
        clearDiagnostics();

        submit();
        QStringList written = packages();
        for (const QString &old : before)
            written.removeOne(old);
        ASSERT_EQ(written.size(), 1);
        const QImage package(written.first());
        EXPECT_EQ(package, writtenFromTheFile(c.shown));
        // The two photos give packages of different shape, so a mix-up shows in the size too.
        EXPECT_EQ(package.size(), c.shown == first ? QSize(640, 480) : QSize(480, 640));
        // With an empty c.prepared neither path may be logged as used: the submit had to read the
        // file.
        for (const QString &photo : {first, second}) {
            EXPECT_EQ(logged(QStringLiteral("the picture prepared from %1 is used").arg(photo)),
                      photo == c.prepared)
                << photo.toStdString();
        }
        EXPECT_FALSE(window().isVisible());
    }
}

} // namespace
