/*
 * Runs shared links through their whole life against a local fake service: reserving, sending
 * chunks, retrying, reusing an earlier link, naming, cancelling and deleting. A test queues the
 * service's answers, starts an operation on a store, and then compares the requests that arrived,
 * the pauses taken, the records in memory and the saved history. Sharing finishes as soon as the
 * link exists while the upload goes on in the background, so tests wait for idle() before judging
 * the upload. Queued answers are used in order and must be there before the request that needs
 * them. Service and clock are shared by all tests, and m_mark separates one test's requests from
 * earlier ones.
 */
#include "core/Error.h"
#include "core/ReferenceDate.h"
#include "core/Share.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/ShareAPI.h"
#include "stores/Transfers.h"
#include "support/FakeService.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/TestClock.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString service = QString::fromLatin1(Transfers::tokenService);
// Recorded when offset and chunk size leave no usable chunk: a chunk size of zero, an offset that
// is negative or past the end, or more than 4 MiB to send at once.
const QString invalidChunk = u"The server returned an invalid chunk size."_s;
// Recorded when the source's size or modification time no longer fits the transfer.
const QString changedFile = u"The source file changed. Select it again to create a new link."_s;

// One scripted answer to a chunk request.
struct Answer
{
    int status = 200;
    // When false the body is an empty JSON object, and offset and state are not used.
    bool withShare = true;
    qint64 offset = 0;
    QString state = u"pending"_s;
};

// The chunk was taken and the service now holds everything before the offset.
Answer at(qint64 offset, const QString& state = u"pending"_s)
{
    return {200, true, offset, state};
}
// The chunk was refused, but the answer tells where the service stands, which lets the upload go
// on from there.
Answer conflict(qint64 offset, const QString& state = u"pending"_s)
{
    return {409, true, offset, state};
}
// Only the status counts: the body has no share from which an offset could be read.
Answer bare(int status)
{
    return {status, false, 0, {}};
}

// Fills the queue before sleeping, so a test can change the service's behaviour
// between two attempts.
class ScriptedClock : public TestClock
{
public:
    // Gets the number of pauses already recorded, so 0 before the first one.
    std::function<void(qsizetype)> beforeSleep;

    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken* token = nullptr) override
    {
        if (beforeSleep)
            beforeSleep(sleeps().size());
        return TestClock::sleep(duration, token);
    }
};

// A keyring that answers on a later event-loop turn, as the real one does.
class LateCredentialStore : public MemoryCredentialStore
{
public:
    // Lets tests prove that loading asks for nothing and that one operation asks once.
    int reads = 0;

    // The strings are taken by value because the coroutine needs them after its suspension, when a
    // caller's temporaries may be gone. The zero-length sleep still goes through the event loop,
    // so code that counts on an immediate answer is caught.
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        ++reads;
        co_await QCoro::sleepFor(0ms);
        co_return co_await MemoryCredentialStore::read(service, key);
    }
};

// Runs a task to its end in a nested event loop; the failure's description, if any.
// (QCoro::waitFor never returns when the task throws.)
template <typename T> QString run(QCoro::Task<T> task, std::optional<T>* value = nullptr)
{
    QEventLoop loop;
    bool done = false;
    QString failure;
    // The lambda captures nothing and gets what it needs as arguments: it is a temporary that is
    // gone after this statement, while its coroutine may still be suspended. The references are to
    // locals of run(), which does not return before the coroutine has set done.
    [](QCoro::Task<T> task, std::optional<T>* value, QString& failure, bool& done,
       QEventLoop& loop) -> QCoro::Task<> {
        // An exception thrown in the task comes out of this co_await, where an Error becomes the
        // text that run() returns. An empty text therefore means success.
        try {
            T result = co_await std::move(task);
            if (value)
                *value = std::move(result);
        } catch (const Error& error) {
            failure = error.description();
        }
        done = true;
        loop.quit();
    }(std::move(task), value, failure, done, loop);
    // A task that never suspends has finished by now. Its quit() came before the loop was running
    // and had no effect, so starting the loop regardless would wait for ever.
    if (!done)
        loop.exec();
    return failure;
}

// Wraps a task without a result in one that returns true, because the template above keeps the
// result in a variable and an optional, and neither can hold void.
QString run(QCoro::Task<> task)
{
    return run([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// A pattern in which a chunk cut at the wrong place is noticed. i * 7 alone would repeat after 256
// bytes; the i / 251 term shifts it along. Byte 0 is 0, byte 1 is 7, and byte 251 is 1757 + 1 =
// 1758, of which the low eight bits are 222.
QByteArray bytesOf(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// offset and bytes of a chunk request's multipart body.
std::pair<qint64, QByteArray> chunkOf(const FakeService::Request& request)
{
    static const QRegularExpression offset(uR"(name="offset"\r\n\r\n(-?\d+)\r\n)"_s);
    const QByteArray& body = request.body;
    // The form field stands near the start of the body, so the first 400 bytes are enough and most
    // of a large chunk stays out of the regular expression.
    const auto match = offset.match(QString::fromLatin1(body.left(400)));
    const QByteArray head = "Content-Type: application/octet-stream\r\n\r\n";
    const qsizetype start = body.indexOf(head) + head.size();
    // Searched from the end, because the chunk itself may contain the same bytes as the start of a
    // boundary. What lies between the part's header and the closing boundary is the chunk.
    const qsizetype end = body.lastIndexOf("\r\n--", body.size() - 3);
    return {match.captured(1).toLongLong(), body.mid(start, end - start)};
}

} // namespace

// Makes Answer known to the meta-type system, through which the data columns of a test pass. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Answer)

class TransfersUploadTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // One service for the whole run: its origin is exported once, in initTestCase(), before the
    // first store is made.
    std::unique_ptr<FakeService> m_service;
    // Installed as the system clock for the whole run; init() clears its recorded pauses and the
    // hook.
    ScriptedClock m_clock;
    MemoryPasteboard m_pasteboard;
    MemoryCredentialStore m_keyring;
    RecordingAlerts m_alerts;
    RecordingBanner m_banner;
    // Folder of the running test or data row. It holds the source files as well as
    // Velloq/Transfers.json.
    QString m_dir;
    // How many requests the service had seen when the test began. Some tests move it forward after
    // their setup, so that newRequests() starts with the operation they are about.
    qsizetype m_mark = 0;

    QString origin() const { return m_service->origin().toString(); }

    // A share as the service would send it. The write token, w- followed by the id, is included
    // only on request: reserveAnswer() asks for it, and the answers to later requests go without.
    QByteArray shareJson(const QString& id, qint64 size, qint64 offset, qint64 chunkSize,
                         const QString& state = u"pending"_s, bool withToken = false) const
    {
        Share share;
        share.id = id;
        share.url = QUrl(origin() + u"/s/"_s + id);
        share.name = u"file"_s;
        share.size = size;
        share.offset = offset;
        share.chunkSize = chunkSize;
        share.status = state;
        if (withToken)
            share.writeToken = u"w-"_s + id;
        return share.encode();
    }

    // Answers the request that creates the share, so it is queued ahead of the answers to that
    // share's chunks.
    void reserveAnswer(const QString& id, qint64 size, qint64 offset, qint64 chunkSize,
                       const QString& state = u"pending"_s)
    {
        m_service->enqueue(
            FakeService::Response::json(200, shareJson(id, size, offset, chunkSize, state, true)));
    }

    // Stops the whole run on failure, since QVERIFY contains a return without a value and cannot
    // be used in a function that returns one. Calling it again with the same name replaces the
    // content.
    QUrl makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir + u'/' + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return QUrl::fromLocalFile(path);
    }

    // Does not wait for loading. The histories planted here contain no tokens that would have to
    // go to the keyring, so the store is ready when the constructor returns, as
    // retryAfterRestart() checks.
    std::unique_ptr<Transfers> makeStore(CredentialStore& credentials)
    {
        return std::make_unique<Transfers>(m_dir + u"/Velloq/Transfers.json"_s, m_pasteboard, credentials,
                                           m_alerts, m_banner);
    }
    std::unique_ptr<Transfers> makeStore() { return makeStore(m_keyring); }

    // The id, or the failure's description.
    std::pair<QString, QString> share(Transfers& store, const QUrl& file)
    {
        std::optional<QString> id;
        const QString failure = run(store.share(file), &id);
        return {id.value_or(QString()), failure};
    }

    // True once no id is active and no upload handle is left. Reading a record's offset, status or
    // error earlier would catch the upload halfway.
    static bool idle(const Transfers& store) { return store.active().isEmpty() && store.uploads().isEmpty(); }

    QList<FakeService::Request> newRequests() const { return m_service->requests().mid(m_mark); }

    // Method and target in order of arrival, for example POST /api/v1/shares.
    QStringList targets() const
    {
        QStringList list;
        for (const FakeService::Request& request : newRequests())
            list.append(QString::fromLatin1(request.method + ' ' + request.target));
        return list;
    }

    // Repeated attempts are listed one by one, so a chunk that is tried four times appears four
    // times with the same offset.
    QList<std::pair<qint64, QByteArray>> chunksSent() const
    {
        QList<std::pair<qint64, QByteArray>> chunks;
        for (const FakeService::Request& request : newRequests()) {
            if (request.target.endsWith("/chunk"))
                chunks.append(chunkOf(request));
        }
        return chunks;
    }

    // Read from disk and not from the store, so it shows what a later start would find. No file
    // reads as an empty history.
    QJsonArray savedHistory() const
    {
        QFile file(m_dir + u"/Velloq/Transfers.json"_s);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array()
                                              : QJsonArray();
    }

    // A history of one pending upload of `file`, as an earlier run left it.
    void writePendingHistory(const QString& id, const QUrl& file, qint64 size)
    {
        // Taken from the file itself: with another time in the record the source would count as
        // changed and the upload would stop.
        const QDateTime modified = QFileInfo(file.toLocalFile()).lastModified();
        // There is no token in the record, so an operation on it has to fetch one from the keyring
        // first.
        const QJsonObject record{
            {"id", id},
            {"url", origin() + "/s/" + id},
            {"source", file.toString()},
            {"server", origin()},
            {"size", size},
            {"modified", ReferenceDate::seconds(modified)},
            {"offset", 0},
            {"status", "pending"},
        };
        QDir().mkpath(m_dir + u"/Velloq"_s);
        QFile history(m_dir + u"/Velloq/Transfers.json"_s);
        if (!history.open(QIODevice::WriteOnly))
            qFatal("cannot write the history");
        history.write(QJsonDocument(QJsonArray{record}).toJson());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_service = std::make_unique<FakeService>();
        // Before anything reads the service origin.
        qputenv("VELLOQ_SERVER", m_service->origin().toString().toUtf8());
        // From here on the pauses between attempts go through m_clock, which records their
        // lengths.
        Clock::setSystem(&m_clock);
    }

    // The clock is a member of this object and must not stay installed after the object is gone.
    void cleanupTestCase() { Clock::setSystem(nullptr); }

    void init()
    {
        // Blanks in a row's tag become hyphens, so "chunk size 0" runs in chunkLoopchunk-size-0. A
        // slash, as in "20 KB/s", only means one more folder level, which mkpath creates too.
        m_dir = m_folder.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                  QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(QDir().mkpath(m_dir));
        // The answer to a request for which nothing was queued. No test expects this status as a
        // success, so an unplanned request shows up instead of passing. It is set again each time
        // because transportFailures() replaces it.
        m_service->setFallback(FakeService::Response::empty(418));
        m_mark = m_service->requests().size();
        m_clock.clearSleeps();
        m_clock.beforeSleep = nullptr;
        m_pasteboard = MemoryPasteboard();
        m_keyring.entries.clear();
        m_alerts.shown.clear();
        m_banner.shown.clear();
    }

    // reservedSize, reservedOffset and chunkSize go into the reservation, and answers are the
    // replies to the chunk requests in turn. The rest is expected: the offsets sent, the pauses in
    // milliseconds, the recorded error (empty for success) and the record's final offset.
    void chunkLoop_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("reservedSize");
        QTest::addColumn<qint64>("reservedOffset");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<QList<qint64>>("sent");
        QTest::addColumn<QList<int>>("sleeps");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("offset");

        const qint64 mib4 = 4 * 1024 * 1024;
        const QString ready = u"ready"_s;
        // Ten bytes in chunks of four: bytes 0 to 3, 4 to 7, and then only 8 and 9.
        QTest::newRow("chunks, short last")
            << 10LL << 10LL << 0LL << 4LL << QList<Answer>{at(4), at(8), at(10, ready)}
            << QList<qint64>{0, 4, 8} << QList<int>{} << QString() << 10LL;
        // Six of the ten bytes are already there, so the remaining four go out as a single chunk.
        QTest::newRow("resumes at the reserved offset")
            << 10LL << 10LL << 6LL << 4LL << QList<Answer>{at(10, ready)} << QList<qint64>{6} << QList<int>{}
            << QString() << 10LL;
        // The limit applies to the bytes that would really be sent, the smaller of the chunk size
        // and what is left. Here 4,194,304 bytes are left, so a chunk size of 5,000,000 is
        // accepted. One byte more, in the next row, makes a chunk of 4,194,305 and nothing is
        // sent.
        QTest::newRow("4 MiB is allowed")
            << mib4 << mib4 << 0LL << 5'000'000LL << QList<Answer>{at(mib4, ready)} << QList<qint64>{0}
            << QList<int>{} << QString() << mib4;
        QTest::newRow("5,000,000 with more than 4 MiB left")
            << mib4 + 1 << mib4 + 1 << 0LL << 5'000'000LL << QList<Answer>{} << QList<qint64>{}
            << QList<int>{} << invalidChunk << 0LL;
        // With chunks of zero bytes the offset could never advance, so the upload ends before its
        // first request.
        QTest::newRow("chunk size 0") << 10LL << 10LL << 0LL << 0LL << QList<Answer>{} << QList<qint64>{}
                                      << QList<int>{} << invalidChunk << 0LL;
        // The record keeps the offset the service gave even though it is refused, here and in the
        // next two rows.
        QTest::newRow("negative offset") << 10LL << 10LL << -1LL << 4LL << QList<Answer>{} << QList<qint64>{}
                                         << QList<int>{} << invalidChunk << -1LL;
        QTest::newRow("offset past the end") << 10LL << 10LL << 12LL << 4LL << QList<Answer>{}
                                             << QList<qint64>{} << QList<int>{} << invalidChunk << 12LL;
        const qint64 lowest = std::numeric_limits<qint64>::min();
        // 10 minus the lowest qint64 does not fit into 64 bits, so the offset has to be checked
        // before it is subtracted. It arrives with the answer to the first chunk, and the upload
        // ends before a second one.
        QTest::newRow("overflowing difference") << 10LL << 10LL << 0LL << 4LL << QList<Answer>{at(lowest)}
                                                << QList<qint64>{0} << QList<int>{} << invalidChunk << lowest;
        // The service reserved 11 bytes for a file of 10, so the transfer is stopped before any
        // chunk is sent.
        QTest::newRow("size differs from the file") << 10LL << 11LL << 0LL << 4LL << QList<Answer>{}
                                                    << QList<qint64>{} << QList<int>{} << changedFile << 0LL;
        // The service is already further along than the client thought. The upload jumps from 0 to
        // 8 without sending bytes 4 to 7, and without a pause, since this is not a failed attempt.
        QTest::newRow("409 with a larger offset")
            << 10LL << 10LL << 0LL << 4LL << QList<Answer>{conflict(8), at(10, ready)} << QList<qint64>{0, 8}
            << QList<int>{} << QString() << 10LL;
        // The offset is the one just tried, so following the service would send the same chunk for
        // ever. The upload ends at once, without further attempts.
        QTest::newRow("409 with the same state")
            << 10LL << 10LL << 0LL << 4LL << QList<Answer>{conflict(0)} << QList<qint64>{0} << QList<int>{}
            << u"The upload state changed."_s << 0LL;
        QTest::newRow("409 without a share")
            << 10LL << 10LL << 0LL << 4LL << QList<Answer>{bare(409)} << QList<qint64>{0} << QList<int>{}
            << u"The upload state changed."_s << 0LL;
        // A success without a share does not say how far the service got, so the same chunk goes
        // out again after the first pause.
        QTest::newRow("2xx without a share is retried as 502")
            << 4LL << 4LL << 0LL << 4LL << QList<Answer>{bare(200), at(4, ready)} << QList<qint64>{0, 0}
            << QList<int>{400} << QString() << 4LL;
        // Four attempts in all, with three pauses between them that double from 400 to 1600 ms.
        // After the fourth failure the error is recorded without another pause.
        QTest::newRow("500 four times")
            << 4LL << 4LL << 0LL << 4LL << QList<Answer>{bare(500), bare(500), bare(500), bare(500)}
            << QList<qint64>{0, 0, 0, 0} << QList<int>{400, 800, 1600} << u"The server returned HTTP 500."_s
            << 0LL;
        // Both pauses are 400 ms: the accepted chunk in between starts the count again, otherwise
        // the second would be 800.
        QTest::newRow("attempts start again after a success")
            << 8LL << 8LL << 0LL << 4LL << QList<Answer>{bare(503), at(4), bare(503), at(8, ready)}
            << QList<qint64>{0, 0, 4, 4} << QList<int>{400, 400} << QString() << 8LL;
        QTest::newRow("404 is not retried")
            << 4LL << 4LL << 0LL << 4LL << QList<Answer>{bare(404)} << QList<qint64>{0} << QList<int>{}
            << u"The share could not be found."_s << 0LL;
        // The state ends the upload although six bytes are missing. The offset of 4 from the same
        // answer is still recorded.
        QTest::newRow("stopped by the service")
            << 10LL << 10LL << 0LL << 4LL << QList<Answer>{at(4, u"failed"_s)} << QList<qint64>{0}
            << QList<int>{} << u"The upload was interrupted."_s << 4LL;
    }

    // Sharing succeeds in all rows, even where the upload then fails: the id is returned and the
    // link copied once the reservation is answered. What goes wrong later ends up in the record's
    // error.
    void chunkLoop()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, reservedSize);
        QFETCH(qint64, reservedOffset);
        QFETCH(qint64, chunkSize);
        QFETCH(QList<Answer>, answers);
        QFETCH(QList<qint64>, sent);
        QFETCH(QList<int>, sleeps);
        QFETCH(QString, error);
        QFETCH(qint64, offset);

        const QByteArray content = bytesOf(fileSize);
        const QUrl file = makeFile(u"a.bin"_s, content);
        auto store = makeStore();
        reserveAnswer(u"s"_s, reservedSize, reservedOffset, chunkSize);
        // Queued before sharing starts, because the upload runs by itself as soon as the
        // reservation is answered.
        for (const Answer& answer : std::as_const(answers)) {
            m_service->enqueue(FakeService::Response::json(
                answer.status, answer.withShare
                                   ? shareJson(u"s"_s, reservedSize, answer.offset, chunkSize, answer.state)
                                   : QByteArray("{}")));
        }

        const auto [id, failure] = share(*store, file);
        QCOMPARE(failure, QString());
        QCOMPARE(id, u"s"_s);
        QCOMPARE(m_pasteboard.string(), origin() + u"/s/s"_s);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 30000);

        const auto chunks = chunksSent();
        // Compared first, and a mismatch leaves the test here, so the index below is valid for
        // both lists.
        QCOMPARE(chunks.size(), sent.size());
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QCOMPARE(chunks[i].first, sent[i]);
            // The last chunk carries what is left: with 10 bytes and chunks of 4, the one at
            // offset 8 has min(2, 4) = 2 bytes.
            const qint64 count = std::min(fileSize - sent[i], chunkSize);
            QVERIFY(chunks[i].second == content.mid(sent[i], count));
        }
        QList<int> slept;
        for (const auto duration : m_clock.sleeps())
            slept.append(int(duration.count()));
        QCOMPARE(slept, sleeps);

        const Transfer& record = store->recent().at(0);
        QCOMPARE(record.size, reservedSize);
        QCOMPARE(record.offset, offset);
        QCOMPARE(record.error.value_or(QString()), error);
        QCOMPARE(record.status == u"ready"_s, error.isEmpty());
        const QList<FakeService::Request> requests = newRequests();
        // An upload that ends with an error tells the service so in its last request, using the
        // write token from the reservation. A finished upload sends no such report.
        const bool reported = requests.last().target == "/api/v1/shares/s/failure";
        QCOMPARE(reported, !error.isEmpty());
        if (reported)
            QCOMPARE(requests.last().header("Authorization"), QByteArray("Bearer w-s"));
        // The offset on disk agrees with the one in memory.
        QCOMPARE(savedHistory().at(0).toObject().value("offset").toInteger(), offset);
    }

    // A chunk gets four attempts. Two failures leave room for a third that succeeds, while four
    // use them up after three pauses.
    void transportFailures_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QList<int>>("sleeps");
        QTest::newRow("two, then success") << 2 << QList<int>{400, 800};
        QTest::newRow("four") << 4 << QList<int>{400, 800, 1600};
    }

    void transportFailures()
    {
        QFETCH(int, failures);
        QFETCH(QList<int>, sleeps);
        const QUrl file = makeFile(u"a.bin"_s, bytesOf(4));
        auto store = makeStore();
        // A queued answer is used before the fallback, so the reservation succeeds although the
        // fallback set next drops connections.
        reserveAnswer(u"t"_s, 4, 0, 4);
        // Connections closed without an answer until the failures are used up.
        m_service->setFallback(FakeService::Response::drop());
        // Changes the service's behaviour in the pause after the last wanted failure. For two
        // failures the hook sees 0 and then 1, and 1 + 1 = 2 switches to success. For four it sees
        // only 0, 1 and 2, so the switch never happens and the fourth attempt is dropped as well.
        m_clock.beforeSleep = [&](qsizetype slept) {
            if (slept + 1 == failures)
                m_service->setFallback(
                    FakeService::Response::json(200, shareJson(u"t"_s, 4, 4, 4, u"ready"_s)));
        };

        QCOMPARE(share(*store, file).first, u"t"_s);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 30000);
        QList<int> slept;
        for (const auto duration : m_clock.sleeps())
            slept.append(int(duration.count()));
        QCOMPARE(slept, sleeps);
        const Transfer& record = store->recent().at(0);
        if (failures < 4) {
            QCOMPARE(record.status, u"ready"_s);
            QCOMPARE(record.error, std::nullopt);
        } else {
            // Without an answer nothing is known about the share, so its status stays pending and
            // only the error is added. The wording depends on the network failure and is not
            // checked beyond being there.
            QCOMPARE(record.status, u"pending"_s);
            QVERIFY(record.error && !record.error->isEmpty());
        }
    }

    // A chunk is bounded by silence, not by its length: a link slower than the
    // chunk over the limit still finishes, one that goes quiet fails.
    void slowLink_data()
    {
        QTest::addColumn<qint64>("readRate");
        QTest::addColumn<QString>("error");
        // 100,000 bytes at 20,000 a second take about five seconds, well over the limit of 1.5,
        // but bytes keep moving all the time. In the silent row 0 means that reading is not slowed
        // down; the silence comes after the chunk.
        QTest::newRow("20 KB/s") << 20'000LL << QString();
        QTest::newRow("silent") << 0LL << u"The request timed out."_s;
    }

    void slowLink()
    {
        QFETCH(qint64, readRate);
        QFETCH(QString, error);
        const auto limit = 1500ms;
        ShareAPI::setChunkIdleLimit(limit);
        // The idle limit belongs to ShareAPI as a whole and the read rate to the shared service,
        // so both would leak into later tests. The guard also runs when a failed comparison
        // returns early, and closes the connections that were left without an answer.
        const auto restore = qScopeGuard([&] {
            ShareAPI::setChunkIdleLimit(90s);
            m_service->setReadRate(0);
            m_service->closeAll();
        });
        const qint64 size = 100'000;
        const QByteArray content = bytesOf(size);
        const QUrl file = makeFile(u"slow.bin"_s, content);
        auto store = makeStore();
        m_service->closeAll();
        m_service->setReadRate(readRate);
        reserveAnswer(u"slow"_s, size, 0, size);
        if (readRate > 0) {
            m_service->enqueue(
                FakeService::Response::json(200, shareJson(u"slow"_s, size, size, size, u"ready"_s)));
        } else {
            // The first try and three more: each takes the whole chunk and never answers.
            for (int i = 0; i < 4; ++i)
                m_service->enqueue(FakeService::Response::hang());
        }

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(share(*store, file).first, u"slow"_s);
        // The silent row has to sit through the limit four times, at least six seconds in all.
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 60000);
        const Transfer& record = store->recent().at(0);
        QCOMPARE(record.error.value_or(QString()), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(record.status, u"ready"_s);
        QVERIFY(chunksSent().at(0).second == content);
        // Far longer than the limit: a limit on the whole request would have failed it.
        QCOMPARE_GT(elapsed.elapsed(), 2 * limit.count());
    }

    // A reservation that is already ready leaves nothing to upload: no chunk is sent and the id
    // never becomes active. The write token still goes to the keyring, because later operations on
    // the share need it.
    void readyReservation()
    {
        const QUrl file = makeFile(u"done.txt"_s, "abc");
        auto store = makeStore();
        QSignalSpy active(store.get(), &Transfers::activeChanged);
        reserveAnswer(u"r"_s, 3, 3, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"r"_s);
        QCOMPARE(store->recent().at(0).status, u"ready"_s);
        QVERIFY(idle(*store));
        QCOMPARE(active.size(), 0);
        QCOMPARE(m_keyring.entries.value({service, Transfers::tokenKey(m_service->origin(), u"r"_s)}),
                 u"w-r"_s);

        // A complete share cannot be cancelled.
        store->cancel(u"r"_s);
        QCOMPARE(store->recent().size(), 1);
        // Lets the event loop run, so that a request started by cancel() would have a chance to go
        // out before the list is compared.
        QTest::qWait(0);
        QCOMPARE(targets(), QStringList{u"POST /api/v1/shares"_s});
    }

    void touchedFileStopsUpload()
    {
        const QUrl file = makeFile(u"touched.txt"_s, bytesOf(8));
        auto store = makeStore();
        reserveAnswer(u"c"_s, 8, 0, 4);
        m_service->enqueue(FakeService::Response::json(200, shareJson(u"c"_s, 8, 4, 4)));
        // The file is touched from within the signal that follows the first accepted chunk, which
        // puts the change between two chunks. Content and size stay the same and only the time
        // moves 60 seconds ahead, so the time alone is enough to stop the upload.
        connect(store.get(), &Transfers::transferChanged, this, [&] {
            if (store->recent().at(0).offset == 4) {
                QFile touched(file.toLocalFile());
                QVERIFY(touched.open(QIODevice::ReadWrite));
                QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                            QFileDevice::FileModificationTime));
            }
        });
        QCOMPARE(share(*store, file).first, u"c"_s);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 30000);
        QCOMPARE(store->recent().at(0).error, changedFile);
        // The second chunk, bytes 4 to 7, is never sent. The request after the first chunk is the
        // failure report.
        QCOMPARE(chunksSent().size(), 1);
        QCOMPARE(newRequests().last().target, QByteArray("/api/v1/shares/c/failure"));
    }

    // A cancelled upload is deleted on the service; one that cannot delete it (an older
    // service) is told it failed instead.
    void cancelRunningUpload_data()
    {
        QTest::addColumn<int>("deleteStatus");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("withdrawn") << 204 << QStringList{u"DELETE /api/v1/shares/x"_s};
        QTest::newRow("no delete there")
            << 404 << QStringList{u"DELETE /api/v1/shares/x"_s, u"POST /api/v1/shares/x/failure"_s};
    }

    void cancelRunningUpload()
    {
        QFETCH(int, deleteStatus);
        QFETCH(QStringList, sent);
        const QUrl file = makeFile(u"big.txt"_s, bytesOf(8));
        auto store = makeStore();
        reserveAnswer(u"x"_s, 8, 0, 4);
        // The chunk gets no answer, which keeps the upload running until it is cancelled.
        m_service->enqueue(FakeService::Response::hang());
        QCOMPARE(share(*store, file).first, u"x"_s);
        // The reservation and the first chunk. Waiting for both makes sure that the hanging answer
        // has been taken, so the next one queued goes to the DELETE.
        QVERIFY(m_service->waitForRequests(int(m_mark) + 2));
        QVERIFY(store->active().contains(u"x"_s));
        const auto key = qMakePair(service, Transfers::tokenKey(m_service->origin(), u"x"_s));
        QVERIFY(m_keyring.entries.contains(key));

        // In the 404 row the failure report that follows finds the queue empty and gets the 418
        // fallback. The cancel counts as reported all the same.
        m_service->enqueue(FakeService::Response::empty(deleteStatus));
        bool reported = false;
        connect(store.get(), &Transfers::cancelReported, this, [&] { reported = true; });
        store->cancel(u"x"_s);
        // Record, activity and saved history are gone as soon as cancel() returns. The service is
        // told afterwards, and cancelReported marks the end of that.
        QVERIFY(store->recent().isEmpty());
        QVERIFY(idle(*store));
        QVERIFY(savedHistory().isEmpty());
        QTRY_VERIFY(reported);
        QCOMPARE(targets().mid(2), sent);
        for (const FakeService::Request& request : newRequests().mid(2))
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer w-x"));
        // The requests above needed the token, so its entry may go only after they have been given
        // it; by the time of the signal it is gone.
        QVERIFY(!m_keyring.entries.contains(key));
        // The aborted task ends silently: nothing more is sent or recorded.
        QTest::qWait(50);
        QCOMPARE(targets().mid(2), sent);
        QVERIFY(store->recent().isEmpty());
    }

    void retryAfterRestart()
    {
        const QByteArray content = bytesOf(8);
        const QUrl file = makeFile(u"resume.txt"_s, content);
        writePendingHistory(u"p"_s, file, 8);
        LateCredentialStore keyring;
        // The token is in the keyring alone, as after a restart: the planted history has none.
        keyring.entries.insert({service, Transfers::tokenKey(m_service->origin(), u"p"_s)}, u"w-p"_s);

        // The keyring is asked only once the token is needed.
        auto store = makeStore(keyring);
        QVERIFY(store->isLoaded());
        QCOMPARE(keyring.reads, 0);
        QVERIFY(store->recent().at(0).token.isEmpty());
        // The answer to the retry request says that four bytes have arrived, although the saved
        // record said 0. The service's offset wins, so only bytes 4 to 7 are sent.
        m_service->enqueue(FakeService::Response::json(200, shareJson(u"p"_s, 8, 4, 4)));
        m_service->enqueue(FakeService::Response::json(200, shareJson(u"p"_s, 8, 8, 4, u"ready"_s)));
        // The second call comes while the first still waits for the keyring. It has to be ignored:
        // otherwise there would be two reads and two retry requests.
        store->retry(u"p"_s);
        store->retry(u"p"_s);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 30000);

        QCOMPARE(keyring.reads, 1);
        QCOMPARE(targets(),
                 (QStringList{u"POST /api/v1/shares/p/retry"_s, u"POST /api/v1/shares/p/chunk"_s}));
        QCOMPARE(newRequests().at(0).header("Authorization"), QByteArray("Bearer w-p"));
        QCOMPARE(chunksSent().at(0), std::make_pair(qint64(4), content.mid(4)));
        QCOMPARE(store->recent().at(0).status, u"ready"_s);
    }

    // An empty keyringFailure means a keyring that works but has no entry for the share; otherwise
    // every read fails with that text, which must reach the user unchanged.
    void tokenUnavailableAfterRestart_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("keyringFailure");
        QTest::addColumn<QString>("failure");

        const QString missing = Transfers::missingToken().description();
        QTest::newRow("retry, missing") << u"retry"_s << QString() << missing;
        QTest::newRow("retry, keyring locked")
            << u"retry"_s << u"The keyring is locked."_s << u"The keyring is locked."_s;
        QTest::newRow("custom name, missing") << u"alias"_s << QString() << missing;
        QTest::newRow("custom name, keyring locked")
            << u"alias"_s << u"The keyring is locked."_s << u"The keyring is locked."_s;
        // A cancel takes the record away even when the service cannot be told, so no failure is
        // expected. Deleting is stricter and keeps the record.
        QTest::newRow("cancel, missing") << u"cancel"_s << QString() << QString();
        QTest::newRow("delete, missing") << u"delete"_s << QString() << missing;
    }

    // Nothing reaches the service without the token; the failure says why.
    void tokenUnavailableAfterRestart()
    {
        QFETCH(QString, operation);
        QFETCH(QString, keyringFailure);
        QFETCH(QString, failure);

        writePendingHistory(u"p"_s, makeFile(u"kept.txt"_s, bytesOf(8)), 8);
        LateCredentialStore keyring;
        if (!keyringFailure.isEmpty())
            keyring.failure = keyringFailure;
        auto store = makeStore(keyring);

        if (operation == u"retry") {
            store->retry(u"p"_s);
            QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 30000);
            // retry() returns nothing that could carry the reason, so it is put into the record
            // and saved with it.
            QCOMPARE(store->recent().at(0).error, std::optional(failure));
            QCOMPARE(savedHistory().at(0).toObject().value("error").toString(), failure);
        } else if (operation == u"alias") {
            // Unlike retry(), this is a task, and the reason reaches its caller as the thrown
            // Error. The record keeps no name that the service has not accepted.
            QCOMPARE(run(store->alias(u"p"_s, u"name"_s)), failure);
            QVERIFY(!store->recent().at(0).alias);
        } else if (operation == u"delete") {
            // The service was not told, so the record stays for another try.
            QCOMPARE(run(store->deleteShare(u"p"_s)), failure);
            QCOMPARE(store->recent().size(), 1);
        } else {
            // Set up before the cancel, because a spy records only the signals emitted after it
            // was made.
            QSignalSpy reported(store.get(), &Transfers::cancelReported);
            store->cancel(u"p"_s);
            QVERIFY(reported.wait(30000));
            QVERIFY(store->recent().isEmpty());
        }
        // One read for any of the operations: a missing or failing entry is not asked for a second
        // time.
        QCOMPARE(keyring.reads, 1);
        QCOMPARE(targets(), QStringList());
    }

    // Sharing an unchanged file again gives the earlier link. The service is asked with a GET
    // whether the share still exists, and nothing is reserved or uploaded.
    void reuseUnchangedFile()
    {
        const QUrl file = makeFile(u"same.txt"_s, "same bytes");
        const QUrl other = makeFile(u"other.txt"_s, "other");
        auto store = makeStore();
        reserveAnswer(u"a"_s, 10, 10, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"a"_s);
        // The hash, by which the file is recognised later, may arrive after sharing has finished.
        // Without this wait the second attempt could come too early to find it.
        QTRY_VERIFY(store->recent().at(0).hash.has_value());
        // A second share pushes the first to position 1, so that its return to the top can be
        // seen.
        reserveAnswer(u"b"_s, 5, 5, 4, u"ready"_s);
        QCOMPARE(share(*store, other).first, u"b"_s);
        m_mark = m_service->requests().size();
        m_banner.shown.clear();

        m_service->enqueue(FakeService::Response::json(200, shareJson(u"a"_s, 10, 10, 4, u"ready"_s)));
        QCOMPARE(share(*store, file).first, u"a"_s);
        QCOMPARE(targets(), QStringList{u"GET /api/v1/shares/a"_s});
        QCOMPARE(store->recent().at(0).id, u"a"_s);
        QCOMPARE(store->recent().size(), 2);
        QCOMPARE(m_pasteboard.string(), origin() + u"/s/a"_s);
        QCOMPARE(m_banner.shown.size(), 1);
        QCOMPARE(savedHistory().at(0).toObject().value("id"), u"a"_s);
    }

    // A 404 for the earlier share means its link is dead. The old record is replaced by a new
    // reservation, which leaves one record and not two.
    void reuseAfterServiceDeletedShare()
    {
        const QUrl file = makeFile(u"gone.txt"_s, "gone bytes");
        auto store = makeStore();
        reserveAnswer(u"old"_s, 10, 10, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"old"_s);
        QTRY_VERIFY(store->recent().at(0).hash.has_value());
        m_mark = m_service->requests().size();

        m_service->enqueue(FakeService::Response::json(404, R"({"error":"gone"})"));
        reserveAnswer(u"new"_s, 10, 10, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"new"_s);
        QCOMPARE(targets(), (QStringList{u"GET /api/v1/shares/old"_s, u"POST /api/v1/shares"_s}));
        QCOMPARE(store->recent().size(), 1);
        QCOMPARE(store->recent().at(0).id, u"new"_s);
        // Checked with a wait, because the old token may be removed after the new share has been
        // returned.
        QTRY_VERIFY(
            !m_keyring.entries.contains({service, Transfers::tokenKey(m_service->origin(), u"old"_s)}));
    }

    // While a file's upload is running, sharing it again returns the same link without any
    // request, not even the GET that a finished share gets.
    void reuseWhileUploading()
    {
        const QUrl file = makeFile(u"running.txt"_s, bytesOf(8));
        auto store = makeStore();
        reserveAnswer(u"u"_s, 8, 0, 4);
        m_service->enqueue(FakeService::Response::hang());
        QCOMPARE(share(*store, file).first, u"u"_s);
        QVERIFY(m_service->waitForRequests(int(m_mark) + 2));
        // A finished share on top of the running one, so that the reuse below has to move u back
        // to the first place.
        reserveAnswer(u"v"_s, 3, 3, 4, u"ready"_s);
        QCOMPARE(share(*store, makeFile(u"v.txt"_s, "vvv")).first, u"v"_s);
        const qsizetype before = m_service->requests().size();

        QCOMPARE(share(*store, file).first, u"u"_s);
        QTest::qWait(50);
        QCOMPARE(m_service->requests().size(), before);
        QCOMPARE(store->recent().at(0).id, u"u"_s);
        QCOMPARE(m_pasteboard.string(), origin() + u"/s/u"_s);
        QVERIFY(store->active().contains(u"u"_s));
        // The cancel still sends its DELETE, so the reuse has not cut the store off from the
        // running upload. It also ends the request that was left hanging.
        m_service->enqueue(FakeService::Response::empty(204));
        store->cancel(u"u"_s);
        QVERIFY(m_service->waitForRequests(int(before) + 1));
        QCOMPARE(m_service->requests().last().method, QByteArray("DELETE"));
        QCOMPARE(m_service->requests().last().target, QByteArray("/api/v1/shares/u"));
    }

    // Path, name and length are the same for both versions, nine bytes each, so the store cannot
    // go by these. The changed file gets a link of its own and the first record stays.
    void differentContentIsNewShare()
    {
        const QUrl file = makeFile(u"twin.txt"_s, "content A");
        auto store = makeStore();
        reserveAnswer(u"one"_s, 9, 9, 4, u"ready"_s);
        QCOMPARE(share(*store, file), std::make_pair(u"one"_s, QString()));
        QTRY_VERIFY(store->recent().at(0).hash.has_value());
        makeFile(u"twin.txt"_s, "content B");
        m_mark = m_service->requests().size();
        reserveAnswer(u"two"_s, 9, 9, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"two"_s);
        // No GET for the earlier share: it was ruled out before the service was asked anything.
        QCOMPARE(targets(), QStringList{u"POST /api/v1/shares"_s});
        QCOMPARE(store->recent().size(), 2);
    }

    // An empty answer marks the rows that must fail before any request is made.
    void selectFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("alert");
        QTest::newRow("folder") << u"folder"_s << QByteArray() << 0
                                << u"Folders cannot be shared by link. Select a file."_s;
        QTest::newRow("missing file")
            << u"missing.txt"_s << QByteArray() << 0
            << u"The file \u201cmissing.txt\u201d cannot be read: No such file or directory."_s;
        // The answer "token" is only a marker. The test replaces it with a share that is complete
        // except for its write token, without which the share could not be managed later and is
        // refused.
        QTest::newRow("no write token")
            << u"f.txt"_s << QByteArray("token") << 200 << u"The server did not return a complete share."_s;
        QTest::newRow("too large") << u"f.txt"_s << QByteArray("{}") << 413
                                   << u"The file exceeds the server\u2019s size limit."_s;
    }

    // select() shows its failures as an alert, where share() hands them to the caller. In no row
    // may a record or a copied link remain.
    void selectFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, alert);
        QDir(m_dir).mkdir(u"folder"_s);
        if (name == u"f.txt"_s)
            makeFile(name, "f");
        if (!answer.isEmpty())
            m_service->enqueue(
                FakeService::Response::json(status, answer == "token" ? shareJson(u"f"_s, 1, 0, 4) : answer));
        auto store = makeStore();
        store->select(QUrl::fromLocalFile(m_dir + u'/' + name));
        // select() returns before its work is done, so the alert is waited for.
        QTRY_COMPARE(m_alerts.shown, QStringList{alert});
        QCOMPARE(newRequests().size(), answer.isEmpty() ? 0 : 1);
        QVERIFY(store->recent().isEmpty());
        QCOMPARE(m_pasteboard.string(), std::nullopt);
    }

    // sent is the exact request body, and alias is the name the record has at the end. The test
    // gives the record the name "before" first, which is what a refused change must leave in
    // place.
    void alias_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("alias");

        QTest::newRow("trimmed and lower-cased")
            << u"  My Name\t "_s << 200 << QByteArray("my name") << QByteArray(R"({"alias":"my name"})")
            << QString() << u"my name"_s;
        // A name made up of white space is sent as null, and the record loses the name it had.
        QTest::newRow("blank removes")
            << u" \t "_s << 200 << QByteArray() << QByteArray(R"({"alias":null})") << QString() << QString();
        // The blank at the end goes, but the line break inside the name stays and is sent escaped.
        QTest::newRow("line breaks are kept") << u"a\nb "_s << 200 << QByteArray("a\nb")
                                              << QByteArray(R"({"alias":"a\nb"})") << QString() << u"a\nb"_s;
        // The service's own message becomes the failure, in place of a general text for the
        // status.
        QTest::newRow("refused") << u"taken"_s << 409 << QByteArray(R"({"error":"That name is taken."})")
                                 << QByteArray(R"({"alias":"taken"})") << u"That name is taken."_s
                                 << u"before"_s;
    }

    void alias()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sent);
        QFETCH(QString, failure);
        QFETCH(QString, alias);

        const QUrl file = makeFile(u"named.txt"_s, "n");
        auto store = makeStore();
        reserveAnswer(u"n"_s, 1, 1, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"n"_s);
        Share before = *Share::decode(shareJson(u"n"_s, 1, 1, 4, u"ready"_s));
        before.alias = u"before"_s;
        before.aliasUrl = QUrl(origin() + u"/before"_s);
        // Gives the record a name to start from, so that a removal or a refused change has
        // something to act on.
        store->syncAlias(u"n"_s, before);
        // Sharing has already copied a link. With an empty pasteboard the check below sees only
        // what alias() copies.
        m_pasteboard = MemoryPasteboard();
        m_mark = m_service->requests().size();

        Share reply = *Share::decode(shareJson(u"n"_s, 1, 1, 4, u"ready"_s));
        if (status == 200 && !answer.isEmpty()) {
            reply.alias = QString::fromUtf8(answer);
            reply.aliasUrl = QUrl(origin() + u"/named"_s);
        }
        m_service->enqueue(FakeService::Response::json(status, status == 200 ? reply.encode() : answer));
        QCOMPARE(run(store->alias(u"n"_s, name)), failure);
        QCOMPARE(newRequests().at(0).target, QByteArray("/api/v1/shares/n/alias"));
        QCOMPARE(newRequests().at(0).body, sent);
        QCOMPARE(newRequests().at(0).header("Authorization"), QByteArray("Bearer w-n"));

        const Transfer& record = store->recent().at(0);
        QCOMPARE(record.alias.value_or(QString()), alias);
        QCOMPARE(record.aliasUrl.has_value(), !alias.isEmpty());
        // A link is copied only when a name was set. After a removal or a refusal the pasteboard
        // stays empty.
        const bool copied = failure.isEmpty() && !alias.isEmpty();
        QCOMPARE(m_pasteboard.string(), copied ? std::optional(origin() + u"/named"_s) : std::nullopt);
        QCOMPARE(savedHistory().at(0).toObject().value("alias").toString(), alias);
    }

    void syncAliasSavesOnlyChanges()
    {
        const QUrl file = makeFile(u"synced.txt"_s, "s");
        auto store = makeStore();
        reserveAnswer(u"y"_s, 1, 1, 4, u"ready"_s);
        QCOMPARE(share(*store, file).first, u"y"_s);
        // The hash comes in after sharing has finished. Waiting for it keeps a late save from
        // putting the file back once it has been removed.
        QTRY_VERIFY(store->recent().at(0).hash.has_value());
        const QString path = m_dir + u"/Velloq/Transfers.json"_s;
        // With the file gone, any save shows itself by creating it again. Syncing a share whose
        // name fields match the record must not do so.
        QVERIFY(QFile::remove(path));
        const Share plain = *Share::decode(shareJson(u"y"_s, 1, 1, 4, u"ready"_s));
        store->syncAlias(u"y"_s, plain);
        QVERIFY(!QFile::exists(path));

        Share named = plain;
        named.alias = u"gone-soon"_s;
        named.aliasUrl = QUrl(origin() + u"/gone-soon"_s);
        store->syncAlias(u"y"_s, named);
        QCOMPARE(store->recent().at(0).alias, u"gone-soon"_s);
        // Removed elsewhere: both fields go.
        store->syncAlias(u"y"_s, plain);
        QCOMPARE(store->recent().at(0).alias, std::nullopt);
        QCOMPARE(store->recent().at(0).aliasUrl, std::nullopt);
        QVERIFY(!savedHistory().at(0).toObject().contains("alias"));
    }
};

// An event loop without a display is enough for the network, the signals and the coroutines used
// here.
QTEST_GUILESS_MAIN(TransfersUploadTest)
#include "TransfersUploadTest.moc"
