/*
 * Puts messages into a few words and turns names from a peer into names that can be saved here. A
 * received name passes through savedName, which replaces unwanted characters and cuts it with
 * fitted; unique then finds a free path and uses fitted again to make room for its number. Lengths
 * are counted in UTF-8 bytes, as file systems do, not in characters.
 */
#include "Clipboard.h"

#include "ClipboardTypes.h"
#include "core/ServiceFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>

namespace Clipboard {

using namespace Qt::StringLiterals;

const QStringList& portableTypes()
{
    return ClipboardTypes::portable();
}

const QString& folderType()
{
    return ClipboardTypes::folder;
}

QString summary(const QString& kind, const QList<MessagePart>& parts)
{
    if (kind == "files"_L1) {
        if (parts.size() == 1)
            return parts.first().name.value_or(u"1 file"_s);
        return u"%1 files"_s.arg(parts.size());
    }
    QSet<QString> types;
    for (const MessagePart& part : parts) {
        if (part.type)
            types.insert(*part.type);
    }
    const auto any = [&types](std::initializer_list<QString> wanted) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&types](const QString& t) { return types.contains(t); });
    };
    using namespace ClipboardTypes;
    // The order decides when several types are present: a PNG that comes with its link is "an
    // image". Unknown types, or none, end as "text".
    if (any({mpeg4, quickTime}))
        return u"a video"_s;
    if (any({png, jpeg, gif, heic}))
        return u"an image"_s;
    if (any({pdf}))
        return u"a PDF"_s;
    if (any({url}))
        return u"a link"_s;
    return u"text"_s;
}

QString savedName(const std::optional<QString>& name)
{
    QString saved;
    // Going by code points keeps characters outside the 16-bit range whole. "../a/b.txt" becomes
    // "..-a-b.txt" here and "-a-b.txt" once its dots are gone.
    for (const char32_t c : QStringView(name.value_or(QString())).toUcs4()) {
        // Path separators, control characters and direction overrides (which can
        // make "exe.txt" read as "txt.exe") never reach a file name.
        const bool unsafe = c == u'/' || c == u':' || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c ||
                            c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
                            (c >= 0x2066 && c <= 0x2069);
        if (unsafe)
            saved += u'-';
        else
            saved += QString::fromUcs4(&c, 1);
    }
    // No hidden files, and never "." or "..".
    while (saved.startsWith(u'.'))
        saved.remove(0, 1);
    // Reached for a missing name and for one made only of dots.
    if (saved.isEmpty())
        return u"File"_s;
    return fitted(saved, nameBytes);
}

QString fitted(const QString& name, qsizetype bytes)
{
    if (name.toUtf8().size() <= bytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString extension = dot > 0 ? name.mid(dot) : QString();
    // Something that long is no extension.
    if (extension.toUtf8().size() > bytes / 4)
        extension.clear();
    const QString base = extension.isEmpty() ? name : name.left(dot);
    // For 300 letters plus ".txt" and a limit of 255, the extension takes 4 bytes and the base
    // keeps 251.
    const qsizetype room = bytes - extension.toUtf8().size();
    QString cut;
    qsizetype used = 0;
    for (const char32_t c : QStringView(base).toUcs4()) {
        const QString piece = QString::fromUcs4(&c, 1);
        // Counted before the test, so a character that would cross the limit is left out whole.
        used += piece.toUtf8().size();
        if (used > room)
            break;
        cut += piece;
    }
    return cut + extension;
}

// The path is only looked up, not reserved, so creating the file must still cope with a name taken
// since.
QString unique(const QString& path)
{
    // lstat: a dangling link still takes its name.
    const auto taken = [](const QString& candidate) {
        struct stat status;
        return ::lstat(QFile::encodeName(candidate).constData(), &status) == 0;
    };
    if (!taken(path))
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QDir folder = info.dir();
    for (qint64 n = 2;; ++n) {
        // The number goes in first, so a percent sign in the extension is not taken for a
        // placeholder. "a.tar.gz" leads to "a.tar 2.gz".
        const QString suffix = u" %1%2"_s.arg(n).arg(extension);
        // The number must fit as well: the base gives way.
        const QString candidate = folder.filePath(fitted(base, nameBytes - suffix.toUtf8().size()) + suffix);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace Clipboard
