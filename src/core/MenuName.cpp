#include "core/MenuName.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace MenuName {

namespace {

// Offsets in UTF-16 units where each character starts, and the end.
QList<qsizetype> boundaries(const QString& text)
{
    QList<qsizetype> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    result.append(0);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        result.append(at);
    return result;
}

} // namespace

int characterCount(const QString& text)
{
    return int(boundaries(text).size() - 1);
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

QString shortName(const QString& name, int limit)
{
    const QList<qsizetype> at = boundaries(name);
    const int count = int(at.size() - 1);
    if (limit >= count || limit < 1)
        return name;
    const QString extension = pathExtension(name);
    const int extensionLength = extension.isEmpty() ? 0 : characterCount(extension) + 1;
    const int tail = std::min(limit / 3, extensionLength) + (limit - 1) / 3;
    const int head = (limit - 1) - tail;
    return name.left(at[head]) + QChar(0x2026) + name.mid(at[count - tail]);
}

QString literal(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace MenuName
