#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <optional>

class QNetworkReply;
class QTcpSocket;

// One HTTP answer of the server under test, as a test looks at it.
struct HttpAnswer
{
    int status = 0; // 0: no answer at all
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool complete = false; // the whole body arrived

    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const; // the first of that name, any case
    qint64 offset() const { return json().value("offset").toInteger(-1); }

    // Waits for `reply` to finish and takes its answer; the reply is deleted later.
    static HttpAnswer of(QNetworkReply* reply);
    // A complete answer at the start of raw bytes received, if there is one.
    static std::optional<HttpAnswer> parse(const QByteArray& received);
    // Reads one answer from a raw connection. When the connection closes or stays silent
    // first, what arrived: the status once the head did, `complete` false.
    static HttpAnswer read(QTcpSocket& socket, int timeoutMs = 30000);
};
