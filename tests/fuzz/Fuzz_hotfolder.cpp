// The hot folder's look at a photo a camera wrote (whether it is a whole JPEG) on any bytes.

#include "FuzzSupport.h"
#include "util/HotFolder.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = FuzzSupport::bytesOf(data, size);
    if (HotFolder::isCompleteJpeg(bytes)) {
        // Whole means from the start marker to an end marker at the very end, so a photo cut by
        // even one byte is never whole.
        FUZZ_CHECK(bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9"));
        FUZZ_CHECK(!HotFolder::isCompleteJpeg(bytes.chopped(1)));
    }
    return 0;
}
