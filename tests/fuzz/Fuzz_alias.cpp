// The alias-record decoder on any bytes: the record is read back from the settings file, which
// other programs may have written.

#include "FuzzSupport.h"
#include "folders/AliasRecord.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = FuzzSupport::bytesOf(data, size);
    const std::optional<AliasRecord> record = AliasRecord::decode(bytes);
    if (!record)
        return 0;
    // The format has one spelling for each record: what is accepted is exactly what encode()
    // writes for it.
    FUZZ_CHECK(record->encode() == bytes);
    FUZZ_CHECK(AliasRecord::decode(record->encode()) == record);
    return 0;
}
