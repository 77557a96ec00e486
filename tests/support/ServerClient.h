#pragma once

#include "support/HttpAnswer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Requests to a velloq-server under test through Qt's network stack, and the bodies the
// tests send it.
class ServerClient
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Starts `method` on `base` + `pathAndQuery` (the query after a '?'); a null body sends
    // none. HEAD is sent as HEAD, which waits for no body.
    QNetworkReply* start(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
                         const QByteArray& body = {}, const Headers& headers = {}, int timeoutMs = 60000);
    HttpAnswer send(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
                    const QByteArray& body = {}, const Headers& headers = {}, int timeoutMs = 60000)
    {
        return HttpAnswer::of(start(base, method, pathAndQuery, body, headers, timeoutMs));
    }

    // The next requests open new connections.
    void clearConnectionCache() { nam.clearConnectionCache(); }

    static QByteArray json(const QJsonObject& object);
    // `size` bytes of a repeatable pseudo-random sequence chosen by `seed`.
    static QByteArray pattern(qint64 size, quint32 seed);
    // The body of one chunk as the app sends it: the field "offset", then the file "chunk".
    static QByteArray chunkForm(const QByteArray& boundary, qint64 offset, const QByteArray& bytes);

private:
    QNetworkAccessManager nam;
};
