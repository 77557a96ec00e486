#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <deque>

class QTcpSocket;

// A scripted HTTP/1.1 service on 127.0.0.1 for protocol tests: it records every
// request byte for byte and answers each from a queue of programmed responses,
// including the misbehaviours a real service does not produce on demand.
class FakeService : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
        QByteArray body;                              // de-chunked when sent chunked
        QByteArray raw;                               // head and body exactly as received
        int connection = 0;                           // which connection carried it

        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    struct Response
    {
        enum class Action
        {
            Answer,  // an HTTP answer
            Drop,    // close the connection without a byte
            Garbage, // write `body` raw (not HTTP), then close
            Hang,    // never answer; the connection stays open
        };
        Action action = Action::Answer;
        int status = 200;
        QByteArray reason; // derived from the status when empty
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;

        static Response json(int status, const QByteArray& body);
        static Response empty(int status);
        static Response drop();
        static Response garbage(const QByteArray& bytes);
        static Response hang();
    };

    explicit FakeService(QObject* parent = nullptr);
    ~FakeService() override;

    // http://127.0.0.1:<port>
    QUrl origin() const;
    quint16 port() const;

    void enqueue(const Response& response);
    // Answer used once the queue is empty (default: 599 "Unscripted").
    void setFallback(const Response& response) { m_fallback = response; }

    const QList<Request>& requests() const { return m_requests; }
    // Runs the event loop until `count` requests arrived or `timeoutMs` passed.
    bool waitForRequests(int count, int timeoutMs = 10000);
    int connectionCount() const { return m_connections; }
    // Closes every open connection (e.g. hanging ones) at once.
    void closeAll();
    // Takes request bytes off the network at most this fast (0: as fast as they
    // come), with small socket buffers, so the client sees a slow link. Set it
    // before the connections it should apply to are made.
    void setReadRate(qint64 bytesPerSecond);

signals:
    void requestReceived();

private:
    struct Connection
    {
        QByteArray buffer;
        int number = 0;
        bool continued = false;
    };

    void onNewConnection();
    // Reads at most `limit` bytes (all when negative), then answers what is complete.
    void process(QTcpSocket* socket, qint64 limit = -1);
    void answer(QTcpSocket* socket, const Response& response);
    void trickle();

    QTcpServer m_server;
    QHash<QTcpSocket*, Connection> m_state;
    QList<QPointer<QTcpSocket>> m_sockets;
    std::deque<Response> m_queue;
    Response m_fallback;
    QList<Request> m_requests;
    int m_connections = 0;
    qint64 m_readRate = 0;
    QTimer* m_trickle = nullptr;
};
