#include "core/ByteCount.h"

#include <QLocale>

namespace ByteCount {

QString format(qint64 bytes)
{
    // Whole bytes need no decimals; larger units get one, as file managers show them.
    const int precision = bytes < 1000 ? 0 : 1;
    return QLocale().formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
}

} // namespace ByteCount
