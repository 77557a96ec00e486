// The history file decoder must never crash or misbehave on any bytes, and once a
// history it accepted has been saved, loading and saving it again changes nothing.
#include "core/Transfer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = Transfer::decodeList(bytes);
    if (!decoded)
        return 0;
    const QByteArray saved = Transfer::encodeList(*decoded);
    const auto reloaded = Transfer::decodeList(saved);
    if (!reloaded || reloaded->size() != decoded->size() || Transfer::encodeList(*reloaded) != saved)
        std::abort();
    // Write tokens never reach the file.
    for (const Transfer& transfer : *reloaded) {
        if (!transfer.token.isEmpty())
            std::abort();
    }
    return 0;
}
