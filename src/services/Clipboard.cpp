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
    QString saved = name.value_or(u"File"_s);
    saved.replace(u'/', u'-').replace(u':', u'-').replace(QChar(0), u'-');
    // A sender of another version may not have replaced them.
    saved = ServiceFileName::from(saved);
    if (saved.isEmpty() || saved == "."_L1 || saved == ".."_L1)
        return u"File"_s;
    return saved;
}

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
        const QString candidate = folder.filePath(u"%1 %2%3"_s.arg(base).arg(n).arg(extension));
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace Clipboard
