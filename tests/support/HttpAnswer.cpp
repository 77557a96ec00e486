#include "HttpAnswer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpSocket>

namespace {

// The status and headers of a head (everything before the blank line).
HttpAnswer head(const QByteArray& text)
{
    HttpAnswer answer;
    const auto lines = text.split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (const auto& line : lines.mid(1)) {
        auto colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return answer;
}

} // namespace

QJsonObject HttpAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpAnswer::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpAnswer HttpAnswer::of(QNetworkReply* reply)
{
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    // The errors before the content ones are the transport's: the body may be cut short.
    const auto error = reply->error();
    answer.complete = error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied;
    reply->deleteLater();
    return answer;
}

std::optional<HttpAnswer> HttpAnswer::parse(const QByteArray& received)
{
    auto end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    auto answer = head(received.left(end));
    auto length = answer.header("Content-Length").toLongLong();
    if (received.size() < end + 4 + length)
        return std::nullopt;
    answer.body = received.mid(end + 4, length);
    answer.complete = true;
    return answer;
}

HttpAnswer HttpAnswer::read(QTcpSocket& socket, int timeoutMs)
{
    QByteArray received;
    QDeadlineTimer deadline(timeoutMs);
    bool reserved = false;
    // Bytes that arrived while the caller waited for something else are in the socket's
    // buffer already, and wake no waitForReadyRead.
    received += socket.readAll();
    while (!deadline.hasExpired()) {
        if (auto answer = parse(received))
            return *answer;
        // A large body grows in place, not by a copy at every read.
        if (auto end = received.indexOf("\r\n\r\n"); end >= 0 && !reserved) {
            reserved = true;
            received.reserve(end + 4 + head(received.left(end)).header("Content-Length").toLongLong());
        }
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        received += socket.readAll();
    }
    if (auto answer = parse(received))
        return *answer;
    auto end = received.indexOf("\r\n\r\n");
    return end < 0 ? HttpAnswer{} : head(received.left(end));
}
