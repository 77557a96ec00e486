// What one client can hold of the real velloq-server on loopback: its connections, the
// time its request head and body may take, and how file bodies leave (sendfile, ranges).
#include "support/HttpAnswer.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <memory>
#include <vector>

namespace {

using Headers = ServerClient::Headers;

std::unique_ptr<QTcpSocket> connectFrom(quint16 port, const QString& local = "127.0.0.1")
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(local));
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
}

bool sendRaw(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    return socket.waitForBytesWritten(5000);
}

// The head of a reservation whose body is still to come.
QByteArray reservationHead(qint64 length, const QByteArray& forwardedFor, const QByteArray& extra = {})
{
    QByteArray head = "POST /api/v1/shares HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      QByteArray::number(length) + "\r\n" + extra;
    if (!forwardedFor.isEmpty())
        head += "X-Forwarded-For: " + forwardedFor + "\r\n";
    return head + "\r\n";
}

// Waits until the server closes the connection; the milliseconds it took, or -1 if it
// stayed open for `timeoutMs`. `keepSending` is sent every quarter second meanwhile.
qint64 closedWithin(QTcpSocket& socket, int timeoutMs, const QByteArray& keepSending = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!keepSending.isEmpty())
            socket.write(keepSending);
        socket.waitForBytesWritten(250);
        socket.waitForReadyRead(250);
        socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            return clock.elapsed();
    }
    return -1;
}

int count(const QString& text, const QString& part)
{
    return static_cast<int>(text.count(part));
}

} // namespace

class ServerConnectionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    ServerClient client;

    bool start(const QStringList& arguments)
    {
        server = std::make_unique<ServerProcess>();
        return server->start(arguments);
    }

    HttpAnswer reserve(const QByteArray& forwardedFor, const QString& name = "file.bin", qint64 size = 1)
    {
        Headers headers{{"Content-Type", "application/json"}};
        if (!forwardedFor.isEmpty())
            headers.append({"X-Forwarded-For", forwardedFor});
        return client.send(server->baseUrl(), "POST", "/api/v1/shares",
                           ServerClient::json({{"name", name}, {"size", size}}), headers);
    }

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed() && server)
            qWarning().noquote() << server->log();
        server.reset();
        client.clearConnectionCache();
    }

    void connectionsPerClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArrayList>("holder"); // X-Forwarded-For of the held requests, in turn
        QTest::addColumn<QString>("otherAddress");  // where the other client connects from
        QTest::addColumn<QByteArray>("other");      // and its X-Forwarded-For

        QTest::newRow("one address") << QStringList{} << QByteArrayList{QByteArray()} << "127.0.0.2"
                                     << QByteArray();
        QTest::newRow("behind a trusted proxy")
            << QStringList{"--trusted-proxy", "127.0.0.1"} << QByteArrayList{"198.51.100.7"} << "127.0.0.1"
            << QByteArray("198.51.100.8");
        QTest::newRow("behind a trusted proxy, one IPv6 /64")
            << QStringList{"--trusted-proxy", "127.0.0.1"}
            << QByteArrayList{"2001:db8:7:7::1", "2001:db8:7:7:a:b:c:d", "2001:db8:7:7::ffff"} << "127.0.0.1"
            << QByteArray("2001:db8:7:8::1");
    }

    // 64 requests under way by one client; the 65th is turned away, everyone else is served,
    // and a place freed is a place taken again.
    void connectionsPerClient()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArrayList, holder);
        QFETCH(QString, otherAddress);
        QFETCH(QByteArray, other);
        QVERIFY2(start(arguments), qPrintable(server->log()));
        const QByteArray body = ServerClient::json({{"name", "held.bin"}, {"size", 1}});
        auto hold = [&](int i) {
            auto socket = connectFrom(server->port());
            if (!socket)
                return socket;
            // "100 Continue" says the request is under way, holding its place.
            sendRaw(*socket,
                    reservationHead(body.size(), holder[i % holder.size()], "Expect: 100-continue\r\n"));
            return socket;
        };
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 64; ++i) {
            held.push_back(hold(i));
            QVERIFY(held.back());
            QCOMPARE(HttpAnswer::read(*held.back(), 10000).status, 100);
        }
        for (int i = 0; i < 3; ++i) {
            auto refused = hold(64 + i);
            QVERIFY(refused);
            auto answer = HttpAnswer::read(*refused, 10000);
            QCOMPARE(answer.status, 503);
            QCOMPARE(answer.json().value("error").toString(),
                     "Too many connections from your address. Try again in a moment.");
            QVERIFY(answer.header("Retry-After").toInt() > 0);
        }
        auto otherClient = connectFrom(server->port(), otherAddress);
        QVERIFY(otherClient);
        QVERIFY(sendRaw(*otherClient, reservationHead(body.size(), other) + body));
        QCOMPARE(HttpAnswer::read(*otherClient, 10000).status, 201);

        // One held request finishes: its place is free for the same client again.
        QVERIFY(sendRaw(*held.front(), body));
        QCOMPARE(HttpAnswer::read(*held.front(), 10000).status, 201);
        held.front()->close();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto again = hold(0);
                return again && HttpAnswer::read(*again, 5000).status == 100;
            }(),
            10000);
        // Said once, however often it happened.
        QTRY_COMPARE(count(server->log(), "the limit per client"), 1);
    }

    void slowClientsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("start");   // sent at once
        QTest::addColumn<QByteArray>("trickle"); // then every quarter second
        QTest::addColumn<int>("pauseMs");        // silence before `trickle` (a kept-alive connection)
        QTest::addColumn<int>("status");         // the answer, or 0: the connection is dropped
        QTest::addColumn<QString>("said");       // in the log when dropped

        const QByteArray head = "GET /api/v1/shares/AAAAAAAAAAAAAAAA HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("head never finished")
            << head << QByteArray("X-Padding: 1\r\n") << 0 << 0 << "request head took longer than 2 s";
        QTest::newRow("body trickled") << reservationHead(60000, {}) << QByteArray(20, ' ') << 0 << 0
                                       << "slower than 1024 bytes a second over 2 s";
        QTest::newRow("chunked body trickled")
            << QByteArray(
                   "POST /api/v1/shares HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n")
            << QByteArray("14\r\n" + QByteArray(20, ' ') + "\r\n") << 0 << 0
            << "slower than 1024 bytes a second over 2 s";
        // 750 bytes a quarter second for 3 s: above the minimum in every window.
        const QByteArray json = R"({"name": "fair.bin", "size": 1})";
        QTest::newRow("body at a fair pace") << reservationHead(json.size() + 9000, {}) + json
                                             << QByteArray(750, ' ') << 0 << 201 << QString();
        QTest::newRow("kept-alive connection idle past the head time-out") << head + "\r\n"
                                                                           << head + "\r\n"
                                                                           << 3000 << 404 << QString();
    }

    void slowClientsAreDropped()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, trickle);
        QFETCH(int, pauseMs);
        QFETCH(int, status);
        QFETCH(QString, said);
        QVERIFY2(this->start({"--header-timeout", "2", "--min-body-rate", "1K", "--body-rate-window", "2"}),
                 qPrintable(server->log()));
        auto socket = connectFrom(server->port());
        QVERIFY(socket);
        QVERIFY(sendRaw(*socket, start));
        if (status == 0) {
            const auto took = closedWithin(*socket, 8000, trickle);
            QVERIFY2(took >= 1500 && took <= 5000, qPrintable(QString::number(took)));
            QTRY_COMPARE(count(server->log(), said), 1);
            return;
        }
        if (pauseMs > 0) {
            QCOMPARE(HttpAnswer::read(*socket, 5000).status, status);
            QTest::qWait(pauseMs);
            QVERIFY(sendRaw(*socket, trickle));
        } else {
            for (int sent = 0; sent < 9000; sent += trickle.size()) {
                QVERIFY(sendRaw(*socket, trickle));
                QTest::qWait(250);
            }
        }
        QCOMPARE(HttpAnswer::read(*socket, 5000).status, status);
    }

    void downloadsAreByteExact_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first"); // of the bytes expected
        QTest::addColumn<qint64>("length");

        const qint64 size = 3 * 1024 * 1024 + 17;
        QTest::newRow("whole") << QByteArray("GET") << QByteArray() << 200 << qint64(0) << size;
        QTest::newRow("middle") << QByteArray("GET") << QByteArray("bytes=1000-2099999") << 206
                                << qint64(1000) << qint64(2099000);
        QTest::newRow("to the end") << QByteArray("GET") << QByteArray("bytes=3000000-") << 206
                                    << qint64(3000000) << size - 3000000;
        QTest::newRow("suffix") << QByteArray("GET") << QByteArray("bytes=-5000") << 206 << size - 5000
                                << qint64(5000);
        QTest::newRow("one byte") << QByteArray("GET") << QByteArray("bytes=7-7") << 206 << qint64(7)
                                  << qint64(1);
        QTest::newRow("head") << QByteArray("HEAD") << QByteArray() << 200 << qint64(0) << size;
    }

    void downloadsAreByteExact()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        QVERIFY2(start({}), qPrintable(server->log()));
        const QByteArray bytes = ServerClient::pattern(3 * 1024 * 1024 + 17, 24);
        auto share = reserve({}, "data.bin", bytes.size()).json();
        const auto id = share.value("id").toString();
        const auto boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        QCOMPARE(client
                     .send(server->baseUrl(), "POST", "/api/v1/shares/" + id + "/chunk",
                           ServerClient::chunkForm(boundary, 0, bytes),
                           {{"Authorization", "Bearer " + share.value("writeToken").toString().toUtf8()},
                            {"Content-Type", "multipart/form-data; boundary=" + boundary}})
                     .status,
                 200);
        const QString path = "/s/" + id + "/download";
        if (method == "HEAD") {
            auto answer = client.send(server->baseUrl(), method, path);
            QCOMPARE(answer.status, status);
            QCOMPARE(answer.header("Content-Length").toLongLong(), length);
            QVERIFY(answer.body.isEmpty());
            return;
        }
        // A raw connection that does not read at first, so the server meets a full socket.
        auto socket = connectFrom(server->port());
        QVERIFY(socket);
        QByteArray request = method + " " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!range.isEmpty())
            request += "Range: " + range + "\r\n";
        QVERIFY(sendRaw(*socket, request + "\r\n"));
        QTest::qWait(300);
        auto answer = HttpAnswer::read(*socket, 30000);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Content-Length").toLongLong(), length);
        QVERIFY(answer.complete);
        QVERIFY(answer.body == bytes.mid(first, length));
        // Only a whole download counts, and before its last bytes leave.
        const auto stats =
            client.send(server->baseUrl(), "GET", "/api/v1/shares/" + id).json().value("stats");
        QCOMPARE(stats.toObject().value("downloads").toInteger(),
                 first == 0 && length == bytes.size() ? 1 : 0);
        // The connection is still in step: a second request on it is answered.
        QVERIFY(
            sendRaw(*socket, "GET /api/v1/shares/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(HttpAnswer::read(*socket, 10000).status, 200);
    }

    void clientsAreCountedByTheirSlash64_data()
    {
        QTest::addColumn<QByteArrayList>("clients"); // X-Forwarded-For of each reservation
        QTest::addColumn<QList<int>>("statuses");

        QTest::newRow("one /64, any interface id")
            << QByteArrayList{"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::3"}
            << QList<int>{201, 201, 429};
        QTest::newRow("one /64 written three ways")
            << QByteArrayList{"2001:DB8:1:2:0:0:0:1", "2001:0db8:0001:0002::9", "2001:db8:1:2::"}
            << QList<int>{201, 201, 429};
        QTest::newRow("neighbouring /64s are other clients")
            << QByteArrayList{"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:3::1", "2001:db8:1:1::1"}
            << QList<int>{201, 201, 201, 201};
        QTest::newRow("IPv4 addresses each alone")
            << QByteArrayList{"192.0.2.1", "192.0.2.1", "192.0.2.2", "192.0.2.1"}
            << QList<int>{201, 201, 201, 429};
        QTest::newRow("IPv4-mapped is its IPv4 address")
            << QByteArrayList{"::ffff:192.0.2.1", "192.0.2.1", "::ffff:c000:201"}
            << QList<int>{201, 201, 429};
    }

    void clientsAreCountedByTheirSlash64()
    {
        QFETCH(QByteArrayList, clients);
        QFETCH(QList<int>, statuses);
        QVERIFY2(start({"--reservations-per-hour", "2", "--trusted-proxy", "127.0.0.1"}),
                 qPrintable(server->log()));
        for (qsizetype i = 0; i < clients.size(); ++i)
            QCOMPARE(reserve(clients[i]).status, statuses[i]);
    }

    // At the debug level each answer is one line naming its request and its client as the
    // proxy rules see it; at the default level there are none.
    void oneRequestCanBeFollowed_data()
    {
        QTest::addColumn<QString>("level"); // VELLOQ_SERVER_LOG; empty: not set
        QTest::addColumn<bool>("said");

        QTest::newRow("debug") << "debug" << true;
        QTest::newRow("default") << QString() << false;
        QTest::newRow("warning") << "warning" << false;
    }

    void oneRequestCanBeFollowed()
    {
        QFETCH(QString, level);
        QFETCH(bool, said);
        server = std::make_unique<ServerProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("VELLOQ_SERVER_LOG");
        if (!level.isEmpty())
            env.insert("VELLOQ_SERVER_LOG", level);
        server->setEnvironment(env);
        QVERIFY2(server->start({"--trusted-proxy", "127.0.0.1"}), qPrintable(server->log()));
        QCOMPARE(reserve("198.51.100.3, 203.0.113.9").status, 201);
        QCOMPARE(client.send(server->baseUrl(), "GET", "/api/v1/shares/AAAAAAAAAAAAAAAA").status, 404);

        static const QRegularExpression answered(
            QStringLiteral(R"(^velloq-server: debug: \[#(\d+) (\S+)\] (\S+ \S+): (\d+)$)"),
            QRegularExpression::MultilineOption);
        const auto answers = [&] {
            QStringList lines;
            for (auto it = answered.globalMatch(server->log()); it.hasNext();)
                lines << it.next().capturedTexts().mid(1).join(' ');
            return lines;
        };
        if (!said) {
            QTest::qWait(300);
            QVERIFY2(answers().isEmpty(), qPrintable(server->log()));
            return;
        }
        QTRY_COMPARE(answers().size(), 2);
        QCOMPARE(answers(), (QStringList{"1 203.0.113.9 POST /api/v1/shares 201",
                                         "2 127.0.0.1 GET /api/v1/shares/AAAAAAAAAAAAAAAA 404"}));
    }
};

QTEST_GUILESS_MAIN(ServerConnectionTest)

#include "ServerConnectionTest.moc"
