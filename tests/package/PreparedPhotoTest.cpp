// A package's picture made when the photo arrives: the package written from it must be the one
// the writer makes without it, and only ever of the file that lies at the photo's path at submit.

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/Clock.h"
#include "package/ExivAdapter.h"
#include "package/PackageWriter.h"
#include "package/PreparedPhoto.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

const QString kUsed = QStringLiteral("is used");
const QString kReadAgain = QStringLiteral("is read again");

class PreparedPhotoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        ASSERT_TRUE(QDir().mkpath(fDir.filePath(QStringLiteral("ForWebUpload"))));
        SettingsStore::standard().setObject(fDir.filePath(QStringLiteral("ForWebUpload")),
                                            sPrefForWebUploadFolder);
        Clock::setFixedForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
    }

    void TearDown() override
    {
        Clock::setFixedForTesting(QDateTime());
        SettingsStore::resetStandardForTesting();
    }

    QString photo(const QString &name, const QByteArray &bytes) const
    {
        return PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("photos/") + name),
                                             bytes);
    }

    // The bytes of the package written for path (with prepared, when given), or empty; whether
    // the preparation was used goes to *used. Every package has the same guest data, so two
    // packages of the same picture are the same bytes.
    QByteArray package(const QString &path,
                       const std::shared_ptr<const PreparedPhoto> &prepared = nullptr,
                       bool *used = nullptr)
    {
        DiagnosticCapture capture;
        PackageWriter writer;
        const QVariantMap input{{sPrefCustomerIdKey, QStringLiteral("P1")},
                                {QStringLiteral("imageFilePath"), path}};
        const bool written = writer.doProcessForUploadWithPhoto(input, prepared);
        if (used) {
            *used = capture.contains(kUsed);
        }
        fLastError = writer.lastError();
        fLastLines = capture.lines();
        return written ? TestSupport::readFile(writer.lastWrittenPath()) : QByteArray();
    }

    // Waits until a file written now gets another change time than the one at path: file times
    // come from a clock that moves in ticks of a few milliseconds.
    void waitForTheNextFileTimeTick(const QString &path) const
    {
        const auto changed = [](const QString &file) {
            struct stat st
            {
            };
            return ::stat(QFile::encodeName(file).constData(), &st) == 0
                       ? std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec)
                       : std::pair(time_t(0), long(0));
        };
        const QString probe = fDir.filePath(QStringLiteral("tick"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            ASSERT_TRUE(TestSupport::writeFile(probe, "tick"));
        } while (changed(probe) == changed(path) && std::chrono::steady_clock::now() < deadline);
        ASSERT_NE(changed(probe), changed(path));
    }

    QTemporaryDir fDir;
    QString fLastError;
    QStringList fLastLines;
};

TEST_F(PreparedPhotoTest, PackageFromThePreparationIsTheOneWithout)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QSize expected;
    };
    // Large enough for the decoder's DCT reduction (2400 is read at 5/8).
    const Case cases[] = {
        {"landscape JPEG",
         PackageFixtures::jpegWithOrientation(2400, 1800, std::nullopt),
         {640, 480}},
        {"portrait JPEG stored sideways (tag 6)",
         PackageFixtures::jpegWithOrientation(1800, 2400, 6),
         {480, 640}},
        {"mirrored PNG (tag 5)", PackageFixtures::pngWithOrientation(300, 200, 5), {300, 200}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = photo(QStringLiteral("p%1.jpg").arg(n++), c.bytes);
        ASSERT_FALSE(path.isEmpty());
        const std::shared_ptr<const PreparedPhoto> prepared = PreparedPhoto::prepare(path);
        ASSERT_TRUE(prepared->isValid()) << prepared->error().toStdString();
        EXPECT_EQ(QSize(prepared->picture().width, prepared->picture().height), c.expected);

        bool used = false;
        const QByteArray fromPreparation = package(path, prepared, &used);
        ASSERT_FALSE(fromPreparation.isEmpty()) << fLastError.toStdString();
        EXPECT_TRUE(used) << fLastLines.join('\n').toStdString();
        // Same pixels, same encoder, same guest data: the same file.
        EXPECT_EQ(fromPreparation, package(path));
        const QImage image = QImage::fromData(fromPreparation);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_TRUE(PackageFixtures::looksUpright(image));
        // And a preparation serves more than one package.
        EXPECT_EQ(package(path, prepared), fromPreparation);
    }
}

TEST_F(PreparedPhotoTest, PhotoChangedAfterPreparationIsReadAgain)
{
    // Two photos whose files have the same size but show different pictures: only the
    // orientation entry differs.
    const QByteArray first = PackageFixtures::jpegWithOrientation(400, 300, 1);
    const QByteArray second = ExivAdapter::withOrientationTag(first, 3);
    ASSERT_EQ(first.size(), second.size());
    const QString reference = photo(QStringLiteral("second.jpg"), second);
    const QByteArray expected = package(reference);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_NE(package(photo(QStringLiteral("first.jpg"), first)), expected);

    const auto rewriteInPlace = [](const QString &path, const QByteArray &bytes) {
        QFile file(path); // same inode
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    };
    const auto setModified = [](const QString &path, const timespec &when) {
        const timespec times[2] = {{0, UTIME_OMIT}, when};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    struct Case
    {
        const char *name;
        std::function<bool(const QString &path, const timespec &modified)> change;
    };
    const Case cases[] = {
        {"another file moved over it (new inode)",
         [&](const QString &path, const timespec &) {
             const QString other = path + QStringLiteral(".new");
             return TestSupport::writeFile(other, second) &&
                    ::rename(QFile::encodeName(other).constData(),
                             QFile::encodeName(path).constData()) == 0;
         }},
        {"rewritten in place",
         [&](const QString &path, const timespec &) { return rewriteInPlace(path, second); }},
        {"rewritten in place, the modification time put back",
         [&](const QString &path, const timespec &modified) {
             return rewriteInPlace(path, second) && setModified(path, modified);
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = photo(QStringLiteral("c%1.jpg").arg(n++), first);
        const std::shared_ptr<const PreparedPhoto> prepared = PreparedPhoto::prepare(path);
        ASSERT_TRUE(prepared->isValid()) << prepared->error().toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        ASSERT_NO_FATAL_FAILURE(waitForTheNextFileTimeTick(path));
        ASSERT_TRUE(c.change(path, st.st_mtim));
        EXPECT_FALSE(prepared->matches(path, PackageWriter::kMaxDimension));

        bool used = true;
        EXPECT_EQ(package(path, prepared, &used), expected);
        EXPECT_FALSE(used);
        EXPECT_TRUE(fLastLines.join('\n').contains(kReadAgain));
    }
}

TEST_F(PreparedPhotoTest, PreparationOfAnotherPhotoOrForAnotherSizeIsNotUsed)
{
    const QString one =
        photo(QStringLiteral("one.jpg"), PackageFixtures::jpegWithOrientation(96, 64, 1));
    const QString other =
        photo(QStringLiteral("other.jpg"), PackageFixtures::jpegWithOrientation(64, 96, 1));
    const std::shared_ptr<const PreparedPhoto> prepared = PreparedPhoto::prepare(one);
    ASSERT_TRUE(prepared->isValid());
    // The same file by another spelling is the same photo.
    EXPECT_TRUE(prepared->matches(
        QDir(fDir.filePath(QStringLiteral("photos/./"))).filePath(QStringLiteral("one.jpg")),
        PackageWriter::kMaxDimension));
    EXPECT_FALSE(prepared->matches(one, 320));
    EXPECT_FALSE(PreparedPhoto::prepare(one, 32)->matches(one, PackageWriter::kMaxDimension));

    bool used = true;
    EXPECT_EQ(QImage::fromData(package(other, prepared, &used)).size(), QSize(64, 96));
    EXPECT_FALSE(used);

    // With the default image on, the package shows that image, whatever was prepared.
    SettingsStore::standard().setBool(true, sPrefUseDefaultImage);
    SettingsStore::standard().setObject(other, sPrefDefaultEmailImageName);
    EXPECT_EQ(QImage::fromData(package(one, prepared, &used)).size(), QSize(64, 96));
    EXPECT_FALSE(used);
}

TEST_F(PreparedPhotoTest, FailedPreparationFallsBackToReadingThePhoto)
{
    const QByteArray good = PackageFixtures::jpegWithOrientation(256, 192, std::nullopt);
    struct Case
    {
        const char *name;
        QByteArray bytes;    // what lies at the path when it is prepared; null: nothing
        QByteArray atSubmit; // what lies there at submit; null: the same
        const char *why;     // part of the reason both the preparation and the writer give
        bool writes = false; // the package is written at submit
    };
    const Case cases[] = {
        {"truncated JPEG", good.left(good.size() / 2), {}, "Premature end"},
        {"a text file named .jpg",
         QByteArray("Dear guest, this is no photo.\n"),
         {},
         "not an image"},
        {"missing file", {}, {}, "MISSING item for srcImagePath"},
        {"missing when prepared, there at submit", {}, good, "cannot be opened", true},
        {"truncated when prepared, whole at submit", good.left(good.size() / 2), good,
         "Premature end", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fDir.filePath(QStringLiteral("bad/%1.jpg").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (!c.bytes.isNull()) {
            ASSERT_TRUE(TestSupport::writeFile(path, c.bytes));
        }
        const std::shared_ptr<const PreparedPhoto> prepared = PreparedPhoto::prepare(path);
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->isValid());
        EXPECT_TRUE(prepared->picture().isNull());
        EXPECT_FALSE(prepared->error().isEmpty());
        if (!c.atSubmit.isNull()) {
            ASSERT_TRUE(TestSupport::writeFile(path, c.atSubmit));
        }

        const QByteArray written = package(path, prepared);
        EXPECT_EQ(!written.isEmpty(), c.writes) << fLastError.toStdString();
        const QString lines = fLastLines.join('\n');
        if (c.writes) {
            EXPECT_EQ(QImage::fromData(written).size(), QSize(256, 192));
            EXPECT_TRUE(lines.contains(kReadAgain)) << lines.toStdString();
            EXPECT_TRUE(prepared->error().contains(QLatin1String(c.why)))
                << prepared->error().toStdString();
        } else {
            EXPECT_TRUE(lines.contains(QLatin1String(c.why))) << lines.toStdString();
            // The same failure as without a preparation.
            const QString withPreparation = fLastError;
            EXPECT_TRUE(package(path).isEmpty());
            EXPECT_EQ(withPreparation, fLastError);
        }
    }
}

// A preparation is made on a worker while the main thread writes other packages, and is then
// read by several threads at once; it never changes after it is made.
TEST_F(PreparedPhotoTest, PreparationOnWorkersWhileTheMainThreadWrites)
{
    const QString portrait =
        photo(QStringLiteral("portrait.jpg"), PackageFixtures::jpegWithOrientation(1800, 2400, 6));
    const QString small =
        photo(QStringLiteral("small.jpg"), PackageFixtures::jpegWithOrientation(96, 64, 8));
    std::future<std::shared_ptr<const PreparedPhoto>> first =
        std::async(std::launch::async, [&] { return PreparedPhoto::prepare(portrait); });
    std::future<std::shared_ptr<const PreparedPhoto>> second =
        std::async(std::launch::async, [&] { return PreparedPhoto::prepare(portrait); });
    int written = 0;
    do {
        ASSERT_FALSE(package(small).isEmpty()) << fLastError.toStdString();
        ++written;
    } while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
             second.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    EXPECT_GE(written, 1);

    const std::shared_ptr<const PreparedPhoto> prepared = first.get();
    const std::shared_ptr<const PreparedPhoto> again = second.get();
    ASSERT_TRUE(prepared->isValid()) << prepared->error().toStdString();
    ASSERT_TRUE(again->isValid());
    EXPECT_EQ(prepared->picture().pixels, again->picture().pixels);

    // Readers on other threads see the very pixels the main thread writes the package from.
    const std::vector<std::uint8_t> pixels = prepared->picture().pixels;
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::async(std::launch::async, [prepared, &pixels, portrait] {
            return prepared->matches(portrait, PackageWriter::kMaxDimension) &&
                   prepared->picture().pixels == pixels;
        }));
    }
    bool used = false;
    const QByteArray fromPreparation = package(portrait, prepared, &used);
    EXPECT_TRUE(used);
    for (std::future<bool> &reader : readers) {
        EXPECT_TRUE(reader.get());
    }
    EXPECT_EQ(fromPreparation, package(portrait));
    EXPECT_EQ(QImage::fromData(fromPreparation).size(), QSize(480, 640));
}

} // namespace
