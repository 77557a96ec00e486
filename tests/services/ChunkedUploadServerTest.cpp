// The upload engine and the share client against the real velloq-server on loopback, when an
// earlier attempt of the same upload is still held open by the service.
#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Failures.h"
#include "services/ChunkedUpload.h"
#include "services/ShareAPI.h"
#include "support/HttpAnswer.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

ChunkedUpload::State stateOf(const Share& share)
{
    return {share.status, share.offset, share.size, share.chunkSize};
}

class MemorySource : public ChunkedUpload::Source
{
public:
    explicit MemorySource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArray read(qint64 offset, qint64 count) const override { return m_bytes.mid(offset, count); }

private:
    QByteArray m_bytes;
};

// What the app's share upload sends through: the share client, adopting the service's state
// from a 409.
class ShareSink : public ChunkedUpload::Sink
{
public:
    ShareSink(ShareAPI api, QString id, QString token)
        : m_api(std::move(api)), m_id(std::move(id)), m_token(std::move(token))
    {}

    QCoro::Task<ChunkedUpload::State> send(qint64 offset, QByteArray bytes, CancelToken* token) override
    {
        co_return stateOf(co_await m_api.chunk(m_id, m_token, offset, bytes, token));
    }

    std::optional<ChunkedUpload::State> conflict(const std::exception_ptr& failure) override
    {
        try {
            std::rethrow_exception(failure);
        } catch (const APIError& error) {
            if (error.status == 409 && error.share)
                return stateOf(*error.share);
        } catch (...) {
        }
        return std::nullopt;
    }

private:
    ShareAPI m_api;
    QString m_id;
    QString m_token;
};

} // namespace

class ChunkedUploadServerTest : public QObject
{
    Q_OBJECT

private slots:
    // The client's first attempt at a chunk died on the way, but the service still holds its
    // request open, half read. The upload goes on with the app's own retry policy and ends
    // ready, with the bytes of the retry.
    void uploadCompletesPastAStalledAttempt()
    {
        ServerProcess server;
        QVERIFY2(server.start({"--chunk-size", "65536"}), qPrintable(server.log()));
        const QByteArray bytes = ServerClient::pattern(3 * 65536 + 5, 9);
        ShareAPI api(server.baseUrl());
        auto reserved = run(api.reserve(QStringLiteral("stalled.bin"), bytes.size()));
        QVERIFY(reserved.value && reserved.value->writeToken);
        const Share share = *reserved.value;

        QTcpSocket stalled;
        stalled.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(stalled.waitForConnected(10000));
        const auto body = ServerClient::chunkForm("b0und", 0, QByteArray(65536, 's'));
        stalled.write("POST /api/v1/shares/" + share.id.toLatin1() +
                      "/chunk HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                      share.writeToken->toLatin1() +
                      "\r\nContent-Type: multipart/form-data; boundary=b0und\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
        QVERIFY(stalled.waitForBytesWritten(10000));
        QTest::qWait(200);

        ShareSink sink(api, share.id, *share.writeToken);
        ChunkedUpload::Policy policy; // the app's: 400 ms, doubling, three retries
        policy.firstWait = std::chrono::milliseconds(400);
        policy.invalidState = QStringLiteral("invalid state");
        policy.interrupted = QStringLiteral("interrupted");
        CancelToken token;
        QElapsedTimer clock;
        clock.start();
        auto outcome = run(ChunkedUpload::run(stateOf(share), std::make_shared<const MemorySource>(bytes),
                                              sink, policy, &token, {}));
        const QString failure =
            outcome.error ? Failures::describe(outcome.error, QStringLiteral("failed")) : QString();
        QVERIFY2(outcome.value, qPrintable(failure));
        QCOMPARE(outcome.value->status, QStringLiteral("ready"));
        qInfo() << "finished past the stalled attempt after" << clock.elapsed() << "ms";

        ServerClient client;
        auto downloaded = client.send(server.baseUrl(), "GET", "/s/" + share.id + "/download");
        QCOMPARE(downloaded.status, 200);
        QVERIFY(downloaded.body == bytes);
    }
};

QTEST_GUILESS_MAIN(ChunkedUploadServerTest)

#include "ChunkedUploadServerTest.moc"
