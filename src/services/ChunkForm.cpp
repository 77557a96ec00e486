/*
 * Builds the pieces of a multipart request by hand. One boundary from freshBoundary must go to
 * both contentType and body, or the receiver cannot split the form.
 */
#include "ChunkForm.h"

#include <QUuid>

namespace ChunkForm {

QByteArray freshBoundary()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray contentType(const QByteArray& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

QByteArray body(const QByteArray& boundary, qint64 offset, const QByteArray& bytes)
{
    QByteArray body;
    body.reserve(bytes.size() + 2 * boundary.size() + 220);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"offset\"\r\n";
    body += "\r\n";
    body += QByteArray::number(offset) + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n";
    // Appended on its own: megabytes are copied once.
    body += bytes;
    // The line break before the closing boundary belongs to the delimiter, not to the chunk; the
    // two trailing dashes end the form.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

} // namespace ChunkForm
