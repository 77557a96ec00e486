// Chunk uploads of the real velloq-server under hostile orders, races, stalls and kill -9,
// spoken byte by byte over raw HTTP on loopback. With VELLOQ_TEST_BLOB_STORE=s3 (the test
// ChunkServerTestOnS3, under scripts/ceph-env) the same cases run with the blobs in an object
// store, where a blob is the objects its records name.
#include "support/HttpAnswer.h"
#include "support/ObjectStore.h"
#include "support/ScratchDatabase.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <signal.h>
#include <thread>
#include <vector>

namespace {

constexpr qint64 chunkSize = 4 * 1024 * 1024;

// A complete answer from a raw connection; status 0 when none arrived whole.
HttpAnswer readAnswer(QTcpSocket& socket, int timeoutMs = 30000)
{
    auto answer = HttpAnswer::read(socket, timeoutMs);
    return answer.complete ? answer : HttpAnswer{};
}

bool writeAll(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(30000))
            return false;
    return true;
}

// The parts one at a time, for forms in orders the app never sends.
QByteArray offsetPart(qint64 offset)
{
    return "--b0und\r\nContent-Disposition: form-data; name=\"offset\"\r\n\r\n" + QByteArray::number(offset) +
           "\r\n";
}

QByteArray chunkPart(const QByteArray& bytes)
{
    return "--b0und\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           bytes + "\r\n";
}

QByteArray form(qint64 offset, const QByteArray& bytes)
{
    return ServerClient::chunkForm("b0und", offset, bytes);
}

qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Share
{
    QByteArray id;
    QByteArray token;
};

// One request on its own connection, answered while the event loop runs.
struct PendingRequest
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;
    std::optional<HttpAnswer> answer;
    qint64 answeredAfterMs = -1;
};

} // namespace

class ChunkServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ObjectStore> store; // when the blobs are in one

    static bool onObjectStore() { return qEnvironmentVariable("VELLOQ_TEST_BLOB_STORE") == "s3"; }
    QStringList storeArguments() const { return store ? store->serverArguments() : QStringList(); }

    // To the test's server, or to the instance on `port`.
    std::unique_ptr<QTcpSocket> connectToServer(quint16 port = 0)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port ? port : server->port());
        if (!socket->waitForConnected(10000))
            return {};
        return socket;
    }

    QByteArray head(const QByteArray& method, const QByteArray& path, const QByteArray& token,
                    const QByteArray& type, qint64 length)
    {
        QByteArray text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.isEmpty())
            text += "Authorization: Bearer " + token + "\r\n";
        if (!type.isEmpty())
            text += "Content-Type: " + type + "\r\n";
        return text + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    }

    QByteArray chunkHead(const Share& share, qint64 length)
    {
        return head("POST", "/api/v1/shares/" + share.id + "/chunk", share.token,
                    "multipart/form-data; boundary=b0und", length);
    }

    HttpAnswer exchange(const QByteArray& request, int timeoutMs = 30000, quint16 port = 0)
    {
        auto socket = connectToServer(port);
        if (!socket || !writeAll(*socket, request))
            return {};
        return readAnswer(*socket, timeoutMs);
    }

    Share reserve(qint64 size, quint16 port = 0)
    {
        auto body =
            QJsonDocument(QJsonObject{{"name", "c.bin"}, {"size", size}}).toJson(QJsonDocument::Compact);
        auto json =
            exchange(head("POST", "/api/v1/shares", {}, "application/json", body.size()) + body, 30000, port)
                .json();
        return {json.value("id").toString().toLatin1(), json.value("writeToken").toString().toLatin1()};
    }

    HttpAnswer sendChunk(const Share& share, qint64 offset, const QByteArray& bytes, quint16 port = 0)
    {
        auto body = form(offset, bytes);
        return exchange(chunkHead(share, body.size()) + body, 60000, port);
    }

    QJsonObject state(const Share& share)
    {
        return exchange(head("GET", "/api/v1/shares/" + share.id, {}, {}, 0)).json();
    }

    QByteArray download(const Share& share, quint16 port = 0)
    {
        return exchange(head("GET", "/s/" + share.id + "/download", {}, {}, 0), 180000, port).body;
    }

    // The only blob, as it stands on disk or as its records name its objects (in the
    // SQLite database of `dataDir`, or in `database`).
    QByteArray blob(const QString& dataDir = {}, const QString& database = {})
    {
        if (store) {
            const QString sql = "SELECT object FROM blob_chunks ORDER BY start";
            QProcess query;
            if (database.isEmpty())
                query.start("sqlite3",
                            {(dataDir.isEmpty() ? server->dataDir() : dataDir) + "/velloq.sqlite3", sql});
            else
                query.start("psql", {"-Atq", database, "-c", sql});
            query.waitForFinished(30000);
            return store->concatenated(
                QString::fromUtf8(query.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
        }
        QDirIterator it((dataDir.isEmpty() ? server->dataDir() : dataDir) + "/blobs", QDir::Files,
                        QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the event loop until every request has its answer or `timeoutMs` passes.
    static void awaitAnswers(std::vector<PendingRequest>& requests, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        auto check = [&] {
            for (auto& r : requests)
                if (!r.answer)
                    return;
            loop.quit();
        };
        auto take = [&clock](PendingRequest& r) {
            r.received += r.socket->readAll();
            if (!r.answer && (r.answer = HttpAnswer::parse(r.received)))
                r.answeredAfterMs = clock.elapsed();
        };
        for (auto& r : requests) {
            take(r); // what arrived before anyone listened
            QObject::connect(r.socket.get(), &QTcpSocket::readyRead, &loop, [&r, take, check] {
                take(r);
                check();
            });
        }
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (std::any_of(requests.begin(), requests.end(), [](auto& r) { return !r.answer; }))
            loop.exec();
    }

private slots:
    void init()
    {
        if (onObjectStore()) {
            if (!ObjectStore::unavailable().isEmpty())
                QSKIP(qPrintable(ObjectStore::unavailable()));
            store = std::make_unique<ObjectStore>();
        }
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(storeArguments()), qPrintable(server->log()));
    }

    void cleanup()
    {
        if (server && server->isRunning())
            QVERIFY2(server->stop(), qPrintable(server->log()));
        server.reset();
        store.reset();
    }

    // With ten bytes acknowledged, a request that must not write leaves them and the
    // offset as they are, and the next proper chunk completes the file.
    void refusedChunksWriteNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray x(10, 'x');
        QTest::newRow("chunk before offset") << chunkPart(x) + offsetPart(10) + "--b0und--\r\n" << 400;
        QTest::newRow("stale offset") << form(0, x) << 409;
        QTest::newRow("offset ahead") << form(15, QByteArray(5, 'x')) << 409;
        QTest::newRow("overruns the size") << form(10, QByteArray(11, 'x')) << 400;
        QTest::newRow("two chunk fields")
            << offsetPart(10) + chunkPart("xx") + chunkPart("yy") + "--b0und--\r\n"
            << 400;
        // 0: the client hangs up half-way through the body.
        QTest::newRow("client gone mid-chunk") << form(10, x) << 0;
    }

    void refusedChunksWriteNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QByteArray first(10, 'a'), second(10, 'b');
        auto share = reserve(20);
        QCOMPARE(sendChunk(share, 0, first).status, 200);

        auto socket = connectToServer();
        QVERIFY(socket);
        if (status == 0) {
            QVERIFY(writeAll(*socket, chunkHead(share, body.size()) + body.left(body.size() - 20)));
            socket->abort();
        } else {
            QVERIFY(writeAll(*socket, chunkHead(share, body.size()) + body));
            auto answer = readAnswer(*socket);
            QCOMPARE(answer.status, status);
            if (status == 409)
                QCOMPARE(answer.offset(), 10);
            else
                QVERIFY(answer.json().value("error").isString());
        }
        QCOMPARE(state(share).value("offset").toInteger(), 10);
        QCOMPARE(blob().left(10), first);

        auto last = sendChunk(share, 10, second);
        QCOMPARE(last.status, 200);
        QCOMPARE(last.json().value("status").toString(), "ready");
        QCOMPARE(download(share), first + second);
    }

    // A second writer at the same offset waits for the first and is refused once the
    // first has committed: the acknowledged bytes stay the first writer's.
    void twoWritersAtOneOffset()
    {
        const QByteArray a(10, 'A'), b(10, 'B'), c(10, 'C');
        auto share = reserve(20);
        const auto bodyA = form(0, a);
        auto writerA = connectToServer();
        QVERIFY(writerA);
        // Everything of A but its closing delimiter: its bytes are written, not committed.
        QVERIFY(writeAll(*writerA, chunkHead(share, bodyA.size()) + bodyA.left(bodyA.size() - 11)));
        QTest::qWait(200);

        std::vector<PendingRequest> writerB(1);
        writerB[0].socket->connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(writerB[0].socket->waitForConnected(10000));
        const auto bodyB = form(0, b);
        writerB[0].socket->write(chunkHead(share, bodyB.size()) + bodyB);
        QTest::qWait(300);
        QVERIFY(!writerB[0].answer);

        QVERIFY(writeAll(*writerA, bodyA.right(11)));
        auto answerA = readAnswer(*writerA);
        QCOMPARE(answerA.status, 200);
        QCOMPARE(answerA.offset(), 10);
        awaitAnswers(writerB, 30000);
        QVERIFY(writerB[0].answer);
        QCOMPARE(writerB[0].answer->status, 409);
        QCOMPARE(writerB[0].answer->offset(), 10);

        QCOMPARE(sendChunk(share, 10, c).status, 200);
        QCOMPARE(download(share), a + c);
    }

    // A writer that stalls mid-chunk loses the upload to one of forty full chunks queued
    // behind it, none of which is held in memory; the others are refused soon, and the
    // stalled writer, waking up late, changes nothing.
    void stalledWriterHoldsNoMemory()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer keeps freed memory in quarantine");
#endif
        const auto bytes = ServerClient::pattern(chunkSize, 7);
        auto share = reserve(2 * chunkSize);
        const auto body = form(0, bytes);
        auto stalled = connectToServer();
        QVERIFY(stalled);
        const qint64 sentFirst = 70 * 1000;
        QVERIFY(writeAll(*stalled, chunkHead(share, body.size()) + body.left(sentFirst)));
        QTest::qWait(200);
        const auto idleKiB = statusKiB(server->pid(), "VmRSS");
        QVERIFY(idleKiB > 0);

        std::vector<PendingRequest> queued(40);
        const auto request = chunkHead(share, body.size()) + body;
        for (auto& r : queued) {
            r.socket->connectToHost(QHostAddress::LocalHost, server->port());
            QVERIFY(r.socket->waitForConnected(10000));
            r.socket->write(request);
        }
        awaitAnswers(queued, 60000);
        int stored = 0;
        for (auto& r : queued) {
            QVERIFY(r.answer);
            // One takes the upload over; the rest find it moved on, or still busy (503: retry).
            QVERIFY2(r.answer->status == 200 || r.answer->status == 409 || r.answer->status == 503,
                     qPrintable(QString::number(r.answer->status)));
            if (r.answer->status != 503)
                QCOMPARE(r.answer->offset(), chunkSize);
            else
                QVERIFY(r.answer->header("Retry-After").toInt() >= 1);
            stored += r.answer->status == 200;
            QVERIFY2(r.answeredAfterMs < 20000, qPrintable(QString::number(r.answeredAfterMs)));
        }
        QCOMPARE(stored, 1);
        const auto peakKiB = statusKiB(server->pid(), "VmHWM");
        // Forty buffered chunks would be 160 MiB.
        QVERIFY2(peakKiB - idleKiB < 20 * 1024,
                 qPrintable(QStringLiteral("idle %1 KiB, peak %2 KiB").arg(idleKiB).arg(peakKiB)));

        QVERIFY(writeAll(*stalled, body.mid(sentFirst)));
        auto late = readAnswer(*stalled);
        QCOMPARE(late.status, 503);
        QCOMPARE(state(share).value("offset").toInteger(), chunkSize);
        QVERIFY(blob().left(chunkSize) == bytes);
    }

    // A request that stops half-way through a chunk (its client's connection died without a
    // word) holds the upload only for the write claim's short lease: the client's retry waits
    // it out and is stored instead of being refused, and the stalled request, should it wake
    // up, overwrites nothing.
    void retryTakesOverFromAStalledChunk()
    {
        const QByteArray first(10, 'a');
        const QByteArray retried = ServerClient::pattern(256 * 1024, 3);
        const QByteArray stale(retried.size(), 's');
        auto share = reserve(first.size() + retried.size());
        QCOMPARE(sendChunk(share, 0, first).status, 200);

        const auto staleBody = form(first.size(), stale);
        auto stalled = connectToServer();
        QVERIFY(stalled);
        QVERIFY(
            writeAll(*stalled, chunkHead(share, staleBody.size()) + staleBody.left(staleBody.size() / 2)));
        QTest::qWait(200);

        QElapsedTimer clock;
        clock.start();
        auto retry = sendChunk(share, first.size(), retried);
        QCOMPARE(retry.status, 200);
        QCOMPARE(retry.json().value("status").toString(), "ready");
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

        QVERIFY(writeAll(*stalled, staleBody.mid(staleBody.size() / 2)));
        QCOMPARE(readAnswer(*stalled).status, 503);
        QVERIFY(download(share) == first + retried);
        QVERIFY(blob() == first + retried);
    }

    // Two instances on one PostgreSQL database share the write claim: a retry on the second
    // waits out a stalled writer on the first, and the stalled writer, waking up after the
    // retry was committed, changes none of the committed bytes.
    void stalledWriterOnOneInstanceRetryOnAnother()
    {
        if (!ScratchDatabase::unavailable().isEmpty())
            QSKIP(qPrintable(ScratchDatabase::unavailable()));
        ScratchDatabase database;
        QVERIFY(!database.url().isEmpty());
        // One blob folder for both, or none when the blobs are in the object store.
        QTemporaryDir shared, other;
        const QStringList arguments = QStringList{"--database", database.url()} + storeArguments();
        ServerProcess one, two;
        QVERIFY2(one.start(QStringList{"--data", shared.path()} + arguments), qPrintable(one.log()));
        QVERIFY2(two.start(QStringList{"--data", store ? other.path() : shared.path()} + arguments),
                 qPrintable(two.log()));

        const QByteArray first = ServerClient::pattern(64 * 1024, 5);
        const QByteArray retried = ServerClient::pattern(512 * 1024, 6);
        const QByteArray stale(retried.size(), 's');
        auto share = reserve(first.size() + retried.size(), one.port());
        QCOMPARE(sendChunk(share, 0, first, one.port()).status, 200);

        const auto staleBody = form(first.size(), stale);
        auto stalled = connectToServer(one.port());
        QVERIFY(stalled);
        QVERIFY(
            writeAll(*stalled, chunkHead(share, staleBody.size()) + staleBody.left(staleBody.size() / 2)));
        QTest::qWait(200);

        auto retry = sendChunk(share, first.size(), retried, two.port());
        QCOMPARE(retry.status, 200);
        QCOMPARE(retry.json().value("status").toString(), "ready");

        QVERIFY(writeAll(*stalled, staleBody.mid(staleBody.size() / 2)));
        QVERIFY(readAnswer(*stalled).status != 200);
        QVERIFY(download(share, one.port()) == first + retried);
        QVERIFY(blob(shared.path(), database.url()) == first + retried);
        QVERIFY(one.stop());
        QVERIFY(two.stop());
    }

    // kill -9 at random moments of a 256 MiB upload: every acknowledged offset is still
    // stored after the restart, and the finished file downloads byte-identical.
    void killedAtRandomMomentsLosesNothingAcknowledged()
    {
        const qint64 size = 256 * 1024 * 1024;
        const auto source = ServerClient::pattern(size, 11);
        auto share = reserve(size);
        QVERIFY(!share.id.isEmpty());
        qint64 acknowledged = 0;
        qint64 offset = 0;
        // Sends chunks from `offset` on one connection until the file is done or the server goes.
        auto sendUntilGone = [&] {
            auto socket = connectToServer();
            while (socket && offset < size) {
                auto body = form(offset, source.mid(offset, chunkSize));
                if (!writeAll(*socket, chunkHead(share, body.size()) + body))
                    return;
                auto answer = readAnswer(*socket);
                if (answer.status == 200)
                    acknowledged = answer.offset();
                else if (answer.status != 409)
                    return;
                offset = answer.offset();
            }
        };
        auto* random = QRandomGenerator::global();

        for (int kill = 0; kill < 20; ++kill) {
            const auto pid = static_cast<pid_t>(server->pid());
            const auto delay = std::chrono::milliseconds(random->bounded(500));
            std::thread killer([pid, delay] {
                std::this_thread::sleep_for(delay);
                ::kill(pid, SIGKILL);
            });
            sendUntilGone();
            killer.join();
            server->kill();
            QVERIFY2(server->start(storeArguments()), qPrintable(server->log()));
            auto after = state(share);
            QVERIFY2(after.value("offset").toInteger() >= acknowledged,
                     qPrintable(QStringLiteral("kill %1: stored %2, acknowledged %3")
                                    .arg(kill)
                                    .arg(after.value("offset").toInteger())
                                    .arg(acknowledged)));
            if (acknowledged == size)
                QCOMPARE(after.value("status").toString(), "ready");
            offset = after.value("offset").toInteger();
        }
        QVERIFY(acknowledged > 0); // the kills fell into the upload, not only before it
        sendUntilGone();
        // A kill between the last commit and its answer leaves the file complete with that
        // chunk unanswered: the stored state says so, not the answers.
        QCOMPARE(offset, size);
        QCOMPARE(state(share).value("status").toString(), "ready");
        auto downloaded = download(share);
        QCOMPARE(downloaded.size(), size);
        QVERIFY(QCryptographicHash::hash(downloaded, QCryptographicHash::Sha256) ==
                QCryptographicHash::hash(source, QCryptographicHash::Sha256));
    }
};

QTEST_GUILESS_MAIN(ChunkServerTest)
#include "ChunkServerTest.moc"
