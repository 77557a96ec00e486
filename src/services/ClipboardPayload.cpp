/*
 * Serves a payload's parts as one continuous byte stream that can be read in chunks from any
 * offset, and removes its temporary files. Nothing is cached between calls: each read walks the
 * parts from the start, adding up the sizes recorded at capture.
 */
#include "ClipboardPayload.h"

#include "core/APIError.h"
#include "core/FileError.h"

#include <QFile>
#include <QFileInfo>

qint64 ClipboardPayload::size() const
{
    qint64 total = 0;
    for (const MessagePart& part : parts)
        total += part.size;
    return total;
}

QByteArray ClipboardPayload::read(qint64 offset, qint64 count) const
{
    QByteArray buffer;
    if (count <= 0 || offset < 0)
        return buffer;
    buffer.reserve(count);
    qint64 start = 0;
    const qsizetype n = std::min(parts.size(), sources.size());
    for (qsizetype i = 0; i < n && buffer.size() < count; ++i) {
        const qint64 size = parts[i].size;
        const qint64 end = start + size;
        // With parts of 10 and 20 bytes, read(8, 10) takes 2 bytes at 8 in the first part;
        // position is then 10, so the second part gives 8 bytes from its start.
        const qint64 position = offset + buffer.size();
        if (position < end) {
            const qint64 within = position - start;
            const qint64 wanted = std::min(size - within, count - buffer.size());
            if (const auto* bytes = std::get_if<QByteArray>(&sources[i])) {
                // A held representation shorter than announced reads as what it has.
                buffer.append(bytes->mid(within, wanted));
            } else {
                const QString path = std::get<QUrl>(sources[i]).toLocalFile();
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw FileError::reading(file.errorString(), path);
                if (!file.seek(within))
                    throw FileError::reading(file.errorString(), path);
                const QByteArray piece = file.read(wanted);
                // A short piece would shift all later bytes of the stream against the announced
                // sizes, so the read fails instead.
                if (piece.size() != wanted)
                    throw APIError(QStringLiteral("%1 changed while it was being sent.")
                                       .arg(QFileInfo(path).fileName()));
                buffer.append(piece);
            }
        }
        start = end;
    }
    return buffer;
}

void ClipboardPayload::cleanUp() const
{
    // The result of remove is ignored, so a second call or an archive that is already gone is not
    // an error.
    for (const QUrl& url : temporary)
        QFile::remove(url.toLocalFile());
}
