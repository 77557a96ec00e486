#include "ServerClient.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

QNetworkReply* ServerClient::start(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
                                   const QByteArray& body, const Headers& headers, int timeoutMs)
{
    QUrl url = base;
    auto query = pathAndQuery.indexOf('?');
    url.setPath(query < 0 ? pathAndQuery : pathAndQuery.left(query), QUrl::StrictMode);
    if (query >= 0)
        url.setQuery(pathAndQuery.mid(query + 1));
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (method == "HEAD")
        return nam.head(request);
    return nam.sendCustomRequest(request, method, body);
}

QByteArray ServerClient::json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray ServerClient::pattern(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto* out = bytes.data();
    quint32 x = 2463534242u + seed;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return bytes;
}

QByteArray ServerClient::chunkForm(const QByteArray& boundary, qint64 offset, const QByteArray& bytes)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"offset\"\r\n\r\n" +
           QByteArray::number(offset) + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           bytes + "\r\n--" + boundary + "--\r\n";
}
