#pragma once

#include "core/MessagePart.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// Captured clipboard content ready to send. Its byte stream is the concatenation
// of its parts' bytes in `parts` order; the sum of the part sizes is the message size.
struct ClipboardPayload
{
    // Where one part's bytes come from: held in memory (clipboard representations),
    // or the whole content of a local file read when needed (files, folder archives).
    using Source = std::variant<QByteArray, QUrl>;

    // "files" or "pasteboard".
    QString kind;
    QList<MessagePart> parts;
    // Same length and order as `parts`.
    QList<Source> sources;
    // Files made for this payload (folder archives); `cleanUp` deletes them.
    QList<QUrl> temporary;
    // "files": the user's files and folders as copied (at most 100).
    QList<QUrl> originals;
    // "pasteboard": the clipboard's whole plain text at capture time.
    std::optional<QString> text;

    // The sum of the part sizes.
    qint64 size() const;
    // Up to `count` bytes of the stream from `offset`; fewer (maybe none) past its end.
    // File sources are opened afresh on every call, so this may run on any thread.
    // Throws FileError when a source cannot be opened or positioned, and APIError
    // "<name> changed while it was being sent." when it no longer holds its bytes.
    QByteArray read(qint64 offset, qint64 count) const;
    // Deletes the temporary files; the user's own files are never touched.
    void cleanUp() const;
};
