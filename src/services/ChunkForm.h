#pragma once

#include <QByteArray>

// The multipart form that carries one chunk of an upload, for shares and
// messages alike: an "offset" field, then the bytes as the file "chunk".
namespace ChunkForm {

// A fresh upper-case UUID, new for every request.
QByteArray freshBoundary();
QByteArray contentType(const QByteArray& boundary);
QByteArray body(const QByteArray& boundary, qint64 offset, const QByteArray& bytes);

} // namespace ChunkForm
