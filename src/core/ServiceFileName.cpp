#include "core/ServiceFileName.h"

namespace ServiceFileName {

QString from(const QString& localName)
{
    QString name = localName;
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return name;
}

} // namespace ServiceFileName
