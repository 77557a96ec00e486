#include "services/ShareAPI.h"
#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/TransportError.h"
#include "support/FakeService.h"
#include "support/TaskOutcome.h"
#include "support/TlsEndpoint.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <exception>
#include <optional>

namespace {

const QByteArray shareJson = R"({"id":"s1","url":"https://velloq.test/s/s1","name":"a.txt","size":3,)"
                             R"("offset":0,"chunkSize":4,"status":"pending"})";

} // namespace

class ShareAPITest : public QObject
{
    Q_OBJECT
private slots:
    void reserveSendsExactRequest();
    void readRequestsCarryNoBodyOrType_data();
    void readRequestsCarryNoBodyOrType();
    void idIsOnePathSegment_data();
    void idIsOnePathSegment();
    void dotIdsNeverLeaveTheClient_data();
    void dotIdsNeverLeaveTheClient();
    void chunkBodyIsExact();
    void chunkBoundaryIsFreshEachTime();
    void aliasBody_data();
    void aliasBody();
    void limitBodies_data();
    void limitBodies();
    void statusMapping_data();
    void statusMapping();
    void successDecodesShare();
    void undecodableSuccessIs502_data();
    void undecodableSuccessIs502();
    void notHttpAnswer();
    void droppedConnectionIsTransportError();
    void refusedConnectionIsTransportError();
    void untrustedCertificate();
    void cancellationAbortsExchange();
    void cancelledBeforeStartSendsNothing();
    void failureIgnoresErrors();
    void failureGivesUpOnSilentService();
    void keepAliveReusesConnection();
};

void ShareAPITest::reserveSendsExactRequest()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(201, shareJson));
    // Any path on the origin is replaced by the protocol's.
    QUrl base = service.origin();
    base.setPath(QStringLiteral("/ignored/path"));
    const auto outcome = run(ShareAPI(base).reserve(QStringLiteral("a \"b\"/é.txt"), 5'000'000'000LL));
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.value->id, QStringLiteral("s1"));

    QCOMPARE(service.requests().size(), 1);
    const auto& request = service.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api/v1/shares"));
    QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    const QByteArray expected = R"({"name":"a \"b\"/é.txt","size":5000000000})";
    QCOMPARE(request.body, expected);
}

void ShareAPITest::readRequestsCarryNoBodyOrType_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("fetch") << "fetch" << QByteArray("GET") << QByteArray("/api/v1/shares/s1") << QByteArray();
    QTest::newRow("retry") << "retry" << QByteArray("POST") << QByteArray("/api/v1/shares/s1/retry")
                           << QByteArray("Bearer tok-1");
    QTest::newRow("failure") << "failure" << QByteArray("POST") << QByteArray("/api/v1/shares/s1/failure")
                             << QByteArray("Bearer tok-1");
}

void ShareAPITest::readRequestsCarryNoBodyOrType()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);

    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    const ShareAPI api(service.origin());
    const QString token = QStringLiteral("tok-1");
    if (operation == QLatin1String("fetch"))
        QVERIFY(!run(api.fetch(QStringLiteral("s1"))).error);
    else if (operation == QLatin1String("retry"))
        QVERIFY(!run(api.retryUpload(QStringLiteral("s1"), token)).error);
    else
        QVERIFY(!run(api.failure(QStringLiteral("s1"), token)).error);

    QCOMPARE(service.requests().size(), 1);
    const auto& request = service.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.header("Authorization"), authorization);
    QCOMPARE(request.hasHeader("Authorization"), !authorization.isEmpty());
    QVERIFY2(!request.hasHeader("Content-Type"), request.raw.constData());
    QVERIFY(request.body.isEmpty());
    QVERIFY(!request.hasHeader("Transfer-Encoding"));
}

void ShareAPITest::idIsOnePathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("plain") << "Ab-9._~z" << QByteArray("/api/v1/shares/Ab-9._~z/retry");
    QTest::newRow("slash") << "../x/y" << QByteArray("/api/v1/shares/..%2Fx%2Fy/retry");
    QTest::newRow("dots inside") << "..a." << QByteArray("/api/v1/shares/..a./retry");
    QTest::newRow("query and fragment") << "a b?c#d%" << QByteArray("/api/v1/shares/a%20b%3Fc%23d%25/retry");
    QTest::newRow("unicode") << "é" << QByteArray("/api/v1/shares/%C3%A9/retry");
}

void ShareAPITest::idIsOnePathSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, target);

    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    QVERIFY(!run(ShareAPI(service.origin()).retryUpload(id, QStringLiteral("t"))).error);
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(service.requests().first().target, target);
}

void ShareAPITest::dotIdsNeverLeaveTheClient_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
}

void ShareAPITest::dotIdsNeverLeaveTheClient()
{
    // Qt turns %2E back into "." and then drops dot segments, so these ids would
    // reach another path of the service: they are refused before sending.
    QFETCH(QString, id);
    FakeService service;
    service.setFallback(FakeService::Response::json(200, shareJson));
    const ShareAPI api(service.origin());
    const auto fetched = errorOf<APIError>(run(api.fetch(id)));
    QVERIFY(fetched);
    QCOMPARE(fetched->description(), QStringLiteral("The share could not be found."));
    QVERIFY(!fetched->status);
    QVERIFY(errorOf<APIError>(run(api.chunk(id, QStringLiteral("t"), 0, "abc"))));
    QVERIFY(run(api.failure(id, QStringLiteral("t"))).value);
    QTest::qWait(20);
    QCOMPARE(service.requests().size(), 0);
}

void ShareAPITest::chunkBodyIsExact()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    QVERIFY(
        !run(ShareAPI(service.origin()).chunk(QStringLiteral("s1"), QStringLiteral("tok"), 0, "\x00\r\n"_qba))
             .error);

    QCOMPARE(service.requests().size(), 1);
    const auto& request = service.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api/v1/shares/s1/chunk"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));

    const QByteArray type = request.header("Content-Type");
    const QRegularExpression pattern(QStringLiteral(
        "^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = pattern.match(QString::fromLatin1(type));
    QVERIFY2(match.hasMatch(), type.constData());
    const QByteArray boundary = match.captured(1).toLatin1();

    const QByteArray expected = "--" + boundary +
                                "\r\n"
                                "Content-Disposition: form-data; name=\"offset\"\r\n"
                                "\r\n"
                                "0\r\n"
                                "--" +
                                boundary +
                                "\r\n"
                                "Content-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n"
                                "\x00\r\n"_qba +
                                "\r\n"
                                "--" +
                                boundary + "--\r\n";
    QCOMPARE(request.body, expected);
    QCOMPARE(request.header("Content-Length"), QByteArray::number(expected.size()));
}

void ShareAPITest::chunkBoundaryIsFreshEachTime()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    service.enqueue(FakeService::Response::json(200, shareJson));
    const ShareAPI api(service.origin());
    QVERIFY(!run(api.chunk(QStringLiteral("s1"), QStringLiteral("t"), 4'294'967'296LL, "x")).error);
    QVERIFY(!run(api.chunk(QStringLiteral("s1"), QStringLiteral("t"), 4'294'967'297LL, "y")).error);
    QCOMPARE(service.requests().size(), 2);
    QVERIFY(service.requests()[0].header("Content-Type") != service.requests()[1].header("Content-Type"));
    QVERIFY(service.requests()[0].body.contains("\r\n\r\n4294967296\r\n"));
    QVERIFY(service.requests()[1].body.contains("\r\n\r\n4294967297\r\n"));
}

void ShareAPITest::aliasBody_data()
{
    QTest::addColumn<std::optional<QString>>("alias");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("name") << std::optional<QString>(QStringLiteral("my \"file\""))
                          << QByteArray(R"({"alias":"my \"file\""})");
    QTest::newRow("clear") << std::optional<QString>() << QByteArray(R"({"alias":null})");
}

void ShareAPITest::aliasBody()
{
    QFETCH(std::optional<QString>, alias);
    QFETCH(QByteArray, body);

    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    QVERIFY(!run(ShareAPI(service.origin()).alias(QStringLiteral("s1"), QStringLiteral("t"), alias)).error);
    const auto& request = service.requests().first();
    QCOMPARE(request.target, QByteArray("/api/v1/shares/s1/alias"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    QCOMPARE(request.body, body);
}

void ShareAPITest::limitBodies_data()
{
    QTest::addColumn<bool>("downloads"); // the download limit, else the expiry
    QTest::addColumn<std::optional<QDateTime>>("expiresAt");
    QTest::addColumn<std::optional<qint64>>("maxDownloads");
    QTest::addColumn<QByteArray>("body");

    // Whole seconds in UTC, whatever the zone and precision of the date given.
    QTest::newRow("a date") << false
                            << std::optional<QDateTime>(
                                   QDateTime(QDate(2026, 1, 31), QTime(13, 0, 0, 750), QTimeZone(3600)))
                            << std::optional<qint64>()
                            << QByteArray(R"({"expiresAt":"2026-01-31T12:00:00Z"})");
    QTest::newRow("never") << false << std::optional<QDateTime>() << std::optional<qint64>()
                           << QByteArray(R"({"expiresAt":null})");
    QTest::newRow("a download limit") << true << std::optional<QDateTime>() << std::optional<qint64>(10)
                                      << QByteArray(R"({"maxDownloads":10})");
    QTest::newRow("no download limit") << true << std::optional<QDateTime>() << std::optional<qint64>()
                                       << QByteArray(R"({"maxDownloads":null})");
}

void ShareAPITest::limitBodies()
{
    QFETCH(bool, downloads);
    QFETCH(std::optional<QDateTime>, expiresAt);
    QFETCH(std::optional<qint64>, maxDownloads);
    QFETCH(QByteArray, body);

    FakeService service;
    service.enqueue(FakeService::Response::json(
        200, QByteArray(shareJson).replace(
                 "}", R"(,"expiry":{},"expiresAt":"2026-01-31T12:00:00Z","maxDownloads":10})")));
    const ShareAPI api(service.origin());
    const auto outcome =
        run(downloads ? api.limitDownloads(QStringLiteral("a b"), QStringLiteral("t"), maxDownloads)
                      : api.expire(QStringLiteral("a b"), QStringLiteral("t"), expiresAt));
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.value->expiresAt, QDateTime(QDate(2026, 1, 31), QTime(12, 0), Qt::UTC));
    QCOMPARE(outcome.value->maxDownloads, 10);
    QVERIFY(outcome.value->expiry);
    const auto& request = service.requests().first();
    QCOMPARE(request.method, QByteArray("PATCH"));
    QCOMPARE(request.target, QByteArray("/api/v1/shares/a%20b"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    QCOMPARE(request.body, body);
}

void ShareAPITest::statusMapping_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("carriesShare");

    const QByteArray failure = R"({"error":"Taken, sorry."})";
    QTest::newRow("400 reserve") << "reserve" << 400 << QByteArray()
                                 << "The server rejected the file name or upload data." << false;
    QTest::newRow("401") << "fetch" << 401 << QByteArray() << "The server refused this request." << false;
    QTest::newRow("404") << "fetch" << 404 << QByteArray("{}") << "The share could not be found." << false;
    QTest::newRow("409 chunk with share")
        << "chunk" << 409 << shareJson << "The upload state changed." << true;
    QTest::newRow("409 chunk with failure body")
        << "chunk" << 409 << failure << "The upload state changed." << false;
    QTest::newRow("413") << "chunk" << 413 << QByteArray("too big")
                         << QString::fromUtf8("The file exceeds the server\u2019s size limit.") << false;
    QTest::newRow("503") << "fetch" << 503 << QByteArray() << "The server returned HTTP 503." << false;
    QTest::newRow("500 with share") << "retry" << 500 << shareJson << "The server returned HTTP 500." << true;
    QTest::newRow("301 not followed")
        << "fetch" << 304 << QByteArray() << "The server returned HTTP 304." << false;
    QTest::newRow("400 alias failure") << "alias" << 400 << failure << "Taken, sorry." << false;
    QTest::newRow("409 alias failure") << "alias" << 409 << failure << "Taken, sorry." << false;
    QTest::newRow("400 alias empty") << "alias" << 400 << QByteArray() << "This name is not available."
                                     << false;
    QTest::newRow("409 alias share") << "alias" << 409 << shareJson << "This name is not available." << true;
    QTest::newRow("404 alias") << "alias" << 404 << failure << "The share could not be found." << false;
    // The service's reason, such as its longest expiry, reaches the user.
    QTest::newRow("400 expire failure") << "expire" << 400 << failure << "Taken, sorry." << false;
    QTest::newRow("400 expire empty")
        << "expire" << 400 << QByteArray() << "The server refused this expiry." << false;
    QTest::newRow("400 download limit failure")
        << "limitDownloads" << 400 << failure << "Taken, sorry." << false;
    QTest::newRow("401 expire") << "expire" << 401 << failure << "The server refused this request." << false;
    QTest::newRow("404 expire") << "expire" << 404 << failure << "The share could not be found." << false;
}

void ShareAPITest::statusMapping()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, carriesShare);

    FakeService service;
    service.enqueue(FakeService::Response::json(status, body));
    const ShareAPI api(service.origin());
    const QString id = QStringLiteral("s1");
    const QString token = QStringLiteral("t");
    TaskOutcome<Share> outcome;
    if (operation == QLatin1String("reserve"))
        outcome = run(api.reserve(QStringLiteral("a"), 1));
    else if (operation == QLatin1String("fetch"))
        outcome = run(api.fetch(id));
    else if (operation == QLatin1String("retry"))
        outcome = run(api.retryUpload(id, token));
    else if (operation == QLatin1String("chunk"))
        outcome = run(api.chunk(id, token, 0, "abc"));
    else if (operation == QLatin1String("expire"))
        outcome = run(api.expire(id, token, QDateTime::currentDateTimeUtc().addDays(1)));
    else if (operation == QLatin1String("limitDownloads"))
        outcome = run(api.limitDownloads(id, token, 1));
    else
        outcome = run(api.alias(id, token, QStringLiteral("name")));

    const auto error = errorOf<APIError>(outcome);
    QVERIFY(error);
    QCOMPARE(error->description(), message);
    QCOMPARE(QString::fromUtf8(error->what()), message);
    QCOMPARE(error->status, std::optional<int>(status));
    QCOMPARE(error->share.has_value(), carriesShare);
    if (carriesShare)
        QCOMPARE(error->share->id, QStringLiteral("s1"));
    QVERIFY(!error->payload);
}

void ShareAPITest::successDecodesShare()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(
        200, R"({"id":"s1","url":"https://velloq.test/s/s1","name":"a.txt","size":3,"offset":3,)"
             R"("chunkSize":4,"status":"ready","alias":"nice","aliasUrl":"https://velloq.test/nice",)"
             R"("stats":{"views":2,"downloads":1}})"));
    const auto outcome = run(ShareAPI(service.origin()).fetch(QStringLiteral("s1")));
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.value->status, QStringLiteral("ready"));
    QCOMPARE(outcome.value->alias, std::optional<QString>(QStringLiteral("nice")));
    QCOMPARE(outcome.value->stats->views, 2);
}

void ShareAPITest::undecodableSuccessIs502_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty 200") << 200 << QByteArray();
    QTest::newRow("empty 204") << 204 << QByteArray();
    QTest::newRow("not json") << 200 << QByteArray("<html>");
    QTest::newRow("missing key") << 201 << QByteArray(R"({"id":"s1"})");
}

void ShareAPITest::undecodableSuccessIs502()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    FakeService service;
    service.enqueue(FakeService::Response::json(status, body));
    const auto error = errorOf<APIError>(run(ShareAPI(service.origin()).fetch(QStringLiteral("s1"))));
    QVERIFY(error);
    QCOMPARE(error->description(), QStringLiteral("Invalid response from the server."));
    QCOMPARE(error->status, std::optional<int>(502));
    QVERIFY(!error->share);
}

void ShareAPITest::notHttpAnswer()
{
    // Qt reads an answer that is not HTTP as a connection closed without one,
    // after sending the request again: no HTTP answer, so a transport failure.
    FakeService service;
    service.setFallback(FakeService::Response::garbage("SSH-2.0-OpenSSH_9.2\r\n"));
    const auto outcome = run(ShareAPI(service.origin()).fetch(QStringLiteral("s1")));
    QVERIFY(errorOf<TransportError>(outcome));
    QVERIFY(!errorOf<APIError>(outcome));
    QVERIFY(service.requests().size() >= 1);
}

void ShareAPITest::droppedConnectionIsTransportError()
{
    FakeService service;
    service.setFallback(FakeService::Response::drop());
    const auto outcome = run(ShareAPI(service.origin()).fetch(QStringLiteral("s1")));
    const auto error = errorOf<TransportError>(outcome);
    QVERIFY(error);
    QVERIFY(error->isRetryable());
    QCOMPARE(error->code(), int(QNetworkReply::RemoteHostClosedError));
    // A sentence for the user, not the library's wording.
    QCOMPARE(error->description(), QStringLiteral("The connection was interrupted."));
}

void ShareAPITest::refusedConnectionIsTransportError()
{
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const auto error = errorOf<TransportError>(run(ShareAPI(base).reserve(QStringLiteral("a"), 1)));
    QVERIFY(error);
    QCOMPARE(error->code(), int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(error->description(), QStringLiteral("Could not reach the server."));

    // TLS against a listener that answers in plain text fails the handshake.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket* socket = plain.nextPendingConnection()) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });
    const QUrl secure(QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort()));
    const auto handshake = errorOf<TransportError>(run(ShareAPI(secure).fetch(QStringLiteral("s1"))));
    QVERIFY(handshake);
    QCOMPARE(handshake->description(),
             QStringLiteral("A secure connection to the server could not be made."));
}

void ShareAPITest::untrustedCertificate()
{
    TlsEndpoint endpoint;
    QVERIFY2(endpoint.start(), qPrintable(endpoint.error()));
    // The library's wording, with the address, goes to the log; the user reads a sentence.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Request to 127\\.0\\.0\\.1 failed: .*certificate")));
    const auto error = errorOf<TransportError>(run(ShareAPI(endpoint.origin()).fetch(QStringLiteral("s1"))));
    QVERIFY(error);
    QCOMPARE(error->code(), int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(error->description(), QStringLiteral("The server's certificate is not trusted."));
}

void ShareAPITest::cancellationAbortsExchange()
{
    FakeService service;
    service.enqueue(FakeService::Response::hang());
    CancelToken token;
    connect(&service, &FakeService::requestReceived, &token, &CancelToken::cancel);
    const auto outcome =
        run(ShareAPI(service.origin()).chunk(QStringLiteral("s1"), QStringLiteral("t"), 0, "abc", &token));
    QVERIFY(errorOf<Cancelled>(outcome));
    QCOMPARE(service.requests().size(), 1);
}

void ShareAPITest::cancelledBeforeStartSendsNothing()
{
    FakeService service;
    CancelToken token;
    token.cancel();
    QVERIFY(errorOf<Cancelled>(run(ShareAPI(service.origin()).fetch(QStringLiteral("s1"), &token))));
    QTest::qWait(50);
    QCOMPARE(service.requests().size(), 0);
}

void ShareAPITest::failureIgnoresErrors()
{
    FakeService service;
    service.enqueue(FakeService::Response::empty(500));
    const ShareAPI api(service.origin());
    QVERIFY(run(api.failure(QStringLiteral("s1"), QStringLiteral("t"))).value);
    QCOMPARE(service.requests().size(), 1);
    service.setFallback(FakeService::Response::drop());
    QVERIFY(run(api.failure(QStringLiteral("s1"), QStringLiteral("t"))).value);
    QVERIFY(service.requests().size() >= 2);
}

void ShareAPITest::failureGivesUpOnSilentService()
{
    // The service takes the request and never answers: the report ends on its
    // own time-out and says nothing.
    FakeService service;
    service.enqueue(FakeService::Response::hang());
    const auto outcome = run(ShareAPI(service.origin()).failure(QStringLiteral("s1"), QStringLiteral("t")));
    QVERIFY(outcome.value);
    QVERIFY(!outcome.error);
    QCOMPARE(service.requests().size(), 1);
}

void ShareAPITest::keepAliveReusesConnection()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(200, shareJson));
    service.enqueue(FakeService::Response::json(200, shareJson));
    const ShareAPI api(service.origin());
    QVERIFY(!run(api.fetch(QStringLiteral("s1"))).error);
    QVERIFY(!run(api.fetch(QStringLiteral("s1"))).error);
    QCOMPARE(service.requests().size(), 2);
    QCOMPARE(service.requests()[1].connection, service.requests()[0].connection);
}

QTEST_GUILESS_MAIN(ShareAPITest)
#include "ShareAPITest.moc"
