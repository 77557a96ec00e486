// Feeds arbitrary bytes to the share answer decoders: they must refuse or
// accept without crashing, and whatever they accept must decode again once encoded.
#include "core/Failure.h"
#include "core/IsoDate.h"
#include "core/Share.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto share = Share::decode(bytes)) {
        // URLs may come back in another but equivalent spelling; the rest is exact.
        const auto again = Share::decode(share->encode());
        if (!again || again->id != share->id || again->name != share->name || again->size != share->size ||
            again->offset != share->offset || again->status != share->status ||
            again->stats != share->stats || again->createdAt != share->createdAt ||
            again->alias != share->alias)
            std::abort();
    }
    (void)Failure::decode(bytes);
    if (const auto date = IsoDate::parse(QString::fromUtf8(bytes))) {
        if (IsoDate::parse(IsoDate::format(*date)) != date)
            std::abort();
    }
    return 0;
}
