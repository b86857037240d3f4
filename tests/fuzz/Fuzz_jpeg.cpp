// The package writer's way with a photo on any bytes: the photo file the capture application hands
// over is read as the writer reads it (EXIF orientation through Exiv2, then the JPEG header and
// scans through libjpeg-turbo, scaled and turned upright), its EXIF block is carried into a new
// JPEG as the embedding does, and its user comment is read back as a package reader would.

#include <QFile>

#include <unistd.h>

#include "FuzzSupport.h"
#include "package/ExivAdapter.h"
#include "package/JpegCodec.h"
#include "package/PackageWriter.h"

namespace {

QString gPhotoPath;
QByteArray gSmallJpeg;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    gPhotoPath = QFile::decodeName(FuzzSupport::scratchFolder() + "/photo.jpg");
    RgbImage tiny(8, 8);
    gSmallJpeg = JpegCodec::encode(tiny, PackageWriter::kJpegQuality);
    return gSmallJpeg.isEmpty() ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = FuzzSupport::bytesOf(data, size);
    {
        QFile file(gPhotoPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size()) {
            FuzzSupport::fail("the photo file can be written", __FILE__, __LINE__);
        }
    }
    QString error;
    const std::optional<RgbImage> picture =
        PackageWriter::uprightImageAtPath(gPhotoPath, PackageWriter::kMaxDimension, &error);
    if (picture) {
        FUZZ_CHECK(!picture->isNull());
        FUZZ_CHECK(picture->width <= PackageWriter::kMaxDimension &&
                   picture->height <= PackageWriter::kMaxDimension);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }

    ExivAdapter::CommentOptions options;
    options.upright = false;
    options.exifFromData = bytes;
    const QString comment = QStringLiteral("<plist/>");
    const QByteArray carried = ExivAdapter::withUserComment(gSmallJpeg, comment, options);
    if (!carried.isEmpty()) {
        FUZZ_CHECK(ExivAdapter::userCommentOfData(carried) == comment);
    }
    (void)ExivAdapter::userCommentOfData(bytes);
    return 0;
}
