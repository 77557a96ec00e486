/*
 * Narrows two indexes from both ends and copies what lies between.
 */
#include "core/Blanks.h"

namespace Blanks {

QString trim(const QString& text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    // Stopping at begin makes an all-blank text come out empty.
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace Blanks
