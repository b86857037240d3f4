// The upload server's XML answer parser on any bytes.

#include "FuzzSupport.h"
#include "upload/QuilNSXmlParser.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QuilNSXmlParser parser(FuzzSupport::bytesOf(data, size));
    // A document with no container element parses without a result; a refused one always says
    // why and leaves none.
    if (!parser.parse()) {
        FUZZ_CHECK(parser.parserError().code != 0);
        FUZZ_CHECK(!parser.mDictionary.has_value());
    }
    return 0;
}
