// The XML property-list reader on any bytes: settings files, imported documents and the guest data
// read back from a package's EXIF comment all come from outside.

#include <QVariant>

#include "FuzzSupport.h"
#include "plist/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString error;
    const QVariant value = PropertyList::fromXml(FuzzSupport::bytesOf(data, size), &error);
    if (!value.isValid()) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    // Whatever the reader accepts is a value the writer can write and the reader reads back.
    FUZZ_CHECK(PropertyList::isPropertyListValue(value));
    const QByteArray written = PropertyList::toXml(value);
    FUZZ_CHECK(!written.isEmpty());
    const QVariant again = PropertyList::fromXml(written);
    FUZZ_CHECK(again.isValid());
    FUZZ_CHECK(PropertyList::toXml(again) == written);
    return 0;
}
