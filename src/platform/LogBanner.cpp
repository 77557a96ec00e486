/*
 * Logs title, message and symbol together as one unquoted info line.
 */
#include "LogBanner.h"

#include "core/Log.h"

void LogBanner::show(const QString& title, const QString& message, const QString& symbol)
{
    qCInfo(lcApp).noquote() << "Notice:" << title << "-" << message << "(" << symbol << ")";
}
