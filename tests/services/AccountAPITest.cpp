/*
 * Checks the HTTP client against a scripted local service: what it sends, how it reads answers,
 * and which exception each failure becomes. Asynchronous calls go through run(), which spins an
 * event loop until capture() has stored the result or exception in an Outcome; call() picks an
 * operation by name, so that data rows can name it. A test first queues answers or sets a fallback
 * on its FakeService, then makes the call, then inspects the Outcome and the recorded requests.
 * Downloads share one folder, reached through TMPDIR and emptied before each test row, so tests
 * can also check which files remain.
 */
#include "services/AccountAPI.h"
#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/MessageConflict.h"
#include "core/TransportError.h"
#include "services/ChunkForm.h"
#include "support/FakeService.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <exception>
#include <optional>

namespace {

// Decodes as every record the client reads: records ignore keys they do not know.
const QByteArray kAnyRecord =
    R"({"email":"a@example.com","token":"tok","code":"123456","contacts":[],"messages":[],)"
    R"("id":"m1","from":"a@example.com","to":"b@example.com","kind":"files","parts":[],)"
    R"("size":3,"offset":0,"chunkSize":4,"status":"pending"})";

// Builds a message record whose offset and status vary while the total size stays 10 and the chunk
// size 4. Tests recognise an answer by its offset: messageJson(8) must come back as a message with
// offset 8.
QByteArray messageJson(qint64 offset, const char* status = "pending")
{
    return R"({"id":"m1","from":"a@example.com","to":"b@example.com","kind":"files",)"
           R"("parts":[{"name":"a.txt","item":0,"size":10}],"size":10,"offset":)" +
           QByteArray::number(offset) + R"(,"chunkSize":4,"status":")" + status + "\"}";
}

// What became of one call. When `done` is set and `error` is null the call succeeded; `value`
// stays an invalid QVariant for tasks that return nothing.
struct Outcome
{
    bool done = false;
    std::exception_ptr error;
    QVariant value;

    // Finds out the type of the stored exception by throwing it again and catching it as E. The
    // result is empty both when there was no error and when the error has another type, so a test
    // that expects success has to look at `error` itself. A class derived from E matches too.
    template <typename E> std::optional<E> errorAs() const
    {
        // Rethrowing a null exception_ptr is undefined behaviour, so success has to be sorted out
        // first.
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            // Returns a copy, which stays valid after the handler has ended.
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Awaits the task and turns either ending into data, so that no exception leaves the coroutine.
// The task is taken by value and lives in the coroutine frame, but `outcome` and `loop` are
// references: the caller must keep both alive until `done` is set.
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome& outcome, QEventLoop& loop)
{
    try {
        // A void task has no value to wrap in a QVariant, so it needs a branch of its own that is
        // chosen at compile time.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value = QVariant::fromValue(co_await std::move(task));
        }
    } catch (...) {
        // The exception_ptr keeps the exception alive beyond this handler, for errorAs() to
        // examine later.
        outcome.error = std::current_exception();
    }
    // The flag matters as much as the quit: quitting a loop that is not running yet has no effect,
    // and run() then relies on `done` alone.
    outcome.done = true;
    loop.quit();
}

// Runs a call to its end on the event loop, keeping its result or exception.
template <typename T> Outcome run(QCoro::Task<T> task)
{
    Outcome outcome;
    QEventLoop loop;
    // A QCoro task starts at once and runs on after its handle is dropped, so the returned task
    // need not be kept. Results arrive through the two references.
    capture(std::move(task), outcome, loop);
    // A call that fails before any network traffic, such as one with the id "..", may already be
    // finished here. Entering the loop then would wait forever, because its quit() has come and
    // gone.
    if (!outcome.done)
        loop.exec();
    return outcome;
}

// Every operation by name, with fixed arguments.
Outcome call(const AccountAPI& api, const QString& operation, CancelToken* cancel = nullptr)
{
    // These arguments reappear literally in the expected targets and bodies of requests_data(),
    // for example m1 in /api/v1/messages/m1/ack. Change both places together.
    const QString id = QStringLiteral("m1");
    const QString email = QStringLiteral("b@example.com");
    if (operation == u"codeRequest")
        return run(api.codeRequest(email, cancel));
    if (operation == u"signIn")
        return run(api.signIn(email, QStringLiteral("012345"), cancel));
    if (operation == u"account")
        return run(api.account(cancel));
    if (operation == u"contactAdd")
        return run(api.contactAdd(email, cancel));
    if (operation == u"contactRemove")
        return run(api.contactRemove(email, cancel));
    if (operation == u"messageCreate") {
        // One part has a name and no type, the other a type and no name. The expected JSON in
        // requests_data() shows that an absent value leaves its key out instead of sending null.
        const QList<MessagePart> parts{{QStringLiteral("a.txt"), std::nullopt, 0, 3},
                                       {std::nullopt, QStringLiteral("public.folder"), 1, 5}};
        return run(api.messageCreate(email, QStringLiteral("files"), parts, cancel));
    }
    if (operation == u"messageChunk")
        return run(api.messageChunk(id, 0, "abc", cancel));
    if (operation == u"inbox")
        return run(api.inbox(25, cancel));
    if (operation == u"messageData")
        return run(api.messageData(id, cancel));
    if (operation == u"messageAck")
        return run(api.messageAck(id, cancel));
    // From here on `cancel` is not passed on: these last three operations are called without a
    // token.
    if (operation == u"messageCancel")
        return run(api.messageCancel(id));
    if (operation == u"sessionDelete")
        return run(api.sessionDelete());
    // offline() is not a coroutine: it blocks and returns nothing, so the Outcome is filled in by
    // hand as a finished success.
    if (operation == u"offline") {
        api.offline(5);
        return Outcome{true, nullptr, {}};
    }
    // Aborts the whole run, so a misspelt operation in a data row cannot pass for a result. It
    // does not return, which is why no value follows.
    qFatal("unknown operation");
}

// Must hold only names that call() knows. Tests that apply to all operations build their rows from
// this list, so a new operation has to be added both here and in call().
const QStringList kOperations{"codeRequest",   "signIn",        "account", "contactAdd",  "contactRemove",
                              "messageCreate", "messageChunk",  "inbox",   "messageData", "messageAck",
                              "messageCancel", "sessionDelete", "offline"};

// Lists hidden files as well, so that a leftover whose name starts with a dot is noticed too.
// Folders are not listed.
QStringList filesIn(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row; initTestCase() runs once at the start and init()
// before every row.
class AccountAPITest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requests_data();
    void requests();
    void noTokenNoAuthorization_data();
    void noTokenNoAuthorization();
    void onlyTheOriginOfBaseCounts();
    void idIsOnePathSegment_data();
    void idIsOnePathSegment();
    void dotIdsAreNeverSent();
    void chunkBodyIsExact();
    void chunkConflict_data();
    void chunkConflict();
    void errorTable_data();
    void errorTable();
    void answersDecode();
    void unreachableService_data();
    void unreachableService();

    void downloadStreamsToTemporaryFile();
    void downloadRefusedLeavesNoFile_data();
    void downloadRefusedLeavesNoFile();
    void downloadOfHostileIdStaysInTemporaryFolder_data();
    void downloadOfHostileIdStaysInTemporaryFolder();
    void downloadInterruptedKeepsNothing();

    void longPollOutlastsItsWait();
    void cancelStopsALongPoll();
    void silentOperationsGiveUpOnTheirOwn();
    void offlineIsBoundedByItsTimeout();
    void tokenThatCouldBreakItsHeaderIsNotSent();

private:
    // Lives as long as the test object and removes its folder when destroyed. TMPDIR points here,
    // except while the test for ids with slashes redirects it.
    QTemporaryDir m_temp;
};

void AccountAPITest::initTestCase()
{
    // QDir::tempPath() follows TMPDIR: downloads land in a folder this test owns.
    QVERIFY(m_temp.isValid());
    // Has to happen before the first download, since init() and the checks for leftover files look
    // only in this folder.
    qputenv("TMPDIR", m_temp.path().toLocal8Bit());
    // Compares canonical paths because the same folder may be reached through a symbolic link.
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(m_temp.path()).canonicalPath());
}

// Empties the folder before each row, so a file left by a failed row cannot upset the next one's
// file list.
void AccountAPITest::init()
{
    for (const QString& name : filesIn(m_temp.path()))
        QFile::remove(m_temp.filePath(name));
}

// One row for each operation except messageChunk, whose body contains a new boundary every time;
// chunkBodyIsExact() covers that one. Bodies are compared byte for byte, so the JSON must be
// compact, with its keys in alphabetical order.
void AccountAPITest::requests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    // Null: no such header may be sent.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    const QByteArray json = "application/json";
    QTest::newRow("codeRequest") << "codeRequest" << QByteArray("POST") << QByteArray("/api/v1/account/code")
                                 << json << QByteArray(R"({"email":"b@example.com"})");
    // The code travels as a JSON string: as a number, 012345 would lose its leading zero.
    QTest::newRow("signIn") << "signIn" << QByteArray("POST") << QByteArray("/api/v1/account/session") << json
                            << QByteArray(R"({"code":"012345","email":"b@example.com"})");
    QTest::newRow("account") << "account" << QByteArray("GET") << QByteArray("/api/v1/account")
                             << QByteArray() << QByteArray();
    QTest::newRow("contactAdd") << "contactAdd" << QByteArray("POST") << QByteArray("/api/v1/contacts")
                                << json << QByteArray(R"({"email":"b@example.com"})");
    QTest::newRow("contactRemove") << "contactRemove" << QByteArray("POST")
                                   << QByteArray("/api/v1/contacts/remove") << json
                                   << QByteArray(R"({"email":"b@example.com"})");
    QTest::newRow("messageCreate") << "messageCreate" << QByteArray("POST") << QByteArray("/api/v1/messages")
                                   << json
                                   << QByteArray(
                                          R"({"kind":"files","parts":[{"item":0,"name":"a.txt","size":3},)"
                                          R"({"item":1,"size":5,"type":"public.folder"}],)"
                                          R"("to":"b@example.com"})");
    // The 25 is the wait that call() passes to inbox().
    QTest::newRow("inbox") << "inbox" << QByteArray("GET") << QByteArray("/api/v1/messages?wait=25")
                           << QByteArray() << QByteArray();
    QTest::newRow("messageData") << "messageData" << QByteArray("GET")
                                 << QByteArray("/api/v1/messages/m1/data") << QByteArray() << QByteArray();
    // An empty body is still a body: it is typed.
    QTest::newRow("messageAck") << "messageAck" << QByteArray("POST") << QByteArray("/api/v1/messages/m1/ack")
                                << json << QByteArray();
    QTest::newRow("messageCancel") << "messageCancel" << QByteArray("POST")
                                   << QByteArray("/api/v1/messages/m1/cancel") << json << QByteArray();
    QTest::newRow("sessionDelete") << "sessionDelete" << QByteArray("DELETE")
                                   << QByteArray("/api/v1/account/session") << QByteArray() << QByteArray();
    QTest::newRow("offline") << "offline" << QByteArray("DELETE") << QByteArray("/api/v1/account/presence")
                             << QByteArray() << QByteArray();
}

void AccountAPITest::requests()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    FakeService service;
    // One answer suits every operation because kAnyRecord contains the keys of all the records,
    // and a record skips those it does not know.
    service.setFallback(FakeService::Response::json(200, kAnyRecord));
    // The token includes the punctuation - _ . ~ to show that it reaches the header unchanged,
    // without any escaping.
    const Outcome outcome = call(AccountAPI(service.origin(), QStringLiteral("s3cr3t-_.~")), operation);
    QVERIFY(outcome.done);
    QVERIFY(!outcome.error);

    // Checks the count before first() is used: a list without requests has no first element, and a
    // second request would mean the call was repeated.
    QCOMPARE(service.requests().size(), 1);
    const FakeService::Request& request = service.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer s3cr3t-_.~"));
    // The comparison of values below treats a null and an empty byte array as equal, so only this
    // check tells a missing header from an empty one.
    QCOMPARE(request.hasHeader("Content-Type"), !contentType.isNull());
    QCOMPARE(request.header("Content-Type"), contentType);
    QCOMPARE(request.body, body);
    // The length must be announced up front instead of the body being sent in transfer chunks. On
    // failure the raw request is printed.
    QVERIFY2(!request.hasHeader("Transfer-Encoding"), request.raw.constData());
    // For messageAck and messageCancel this expects a length of 0: the empty body is still
    // announced.
    if (!contentType.isNull())
        QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
}

void AccountAPITest::noTokenNoAuthorization_data()
{
    QTest::addColumn<QString>("operation");
    for (const QString& operation : kOperations)
        QTest::newRow(operation.toLatin1()) << operation;
}

// Without a token the header must be missing altogether, not sent as "Bearer" with nothing after
// it.
void AccountAPITest::noTokenNoAuthorization()
{
    QFETCH(QString, operation);
    FakeService service;
    service.setFallback(FakeService::Response::json(200, kAnyRecord));
    QVERIFY(!call(AccountAPI(service.origin()), operation).error);
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(!service.requests().first().hasHeader("Authorization"));
}

// Only scheme, host and port of the base address are kept. The path and query set here must leave
// no trace in the target.
void AccountAPITest::onlyTheOriginOfBaseCounts()
{
    FakeService service;
    service.setFallback(FakeService::Response::json(200, kAnyRecord));
    QUrl base = service.origin();
    base.setPath(QStringLiteral("/somewhere/else/"));
    base.setQuery(QStringLiteral("x=1"));
    QVERIFY(!run(AccountAPI(base).account()).error);
    QCOMPARE(service.requests().first().target, QByteArray("/api/v1/account"));
}

// The id must fill exactly one path segment, so characters that would end or split it are escaped:
// "a/b" becomes a%2Fb, and the % in "50% off" becomes %25 and its space %20. The letter é turns
// into its two UTF-8 bytes, C3 and A9. Dots inside a longer segment stay as they are.
void AccountAPITest::idIsOnePathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("segment");
    QTest::newRow("plain") << "Ab0-._~" << QByteArray("Ab0-._~");
    QTest::newRow("slash") << "a/b" << QByteArray("a%2Fb");
    QTest::newRow("dots inside") << "a..b." << QByteArray("a..b.");
    QTest::newRow("query and fragment") << "x?wait=1#y" << QByteArray("x%3Fwait%3D1%23y");
    QTest::newRow("percent and space") << "50% off" << QByteArray("50%25%20off");
    QTest::newRow("non-ASCII") << "é" << QByteArray("%C3%A9");
}

// Sends the same id through the four calls that put it in a path. Their order here fixes which
// index each target has below.
void AccountAPITest::idIsOnePathSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, segment);
    FakeService service;
    service.setFallback(FakeService::Response::json(200, messageJson(3)));
    const AccountAPI api(service.origin(), QStringLiteral("t"));
    QVERIFY(!run(api.messageChunk(id, 0, "abc")).error);
    QVERIFY(!run(api.messageAck(id)).error);
    QVERIFY(!run(api.messageCancel(id)).error);
    QVERIFY(!run(api.messageData(id)).error);
    QCOMPARE(service.requests().size(), 4);
    QCOMPARE(service.requests()[0].target, "/api/v1/messages/" + segment + "/chunk");
    QCOMPARE(service.requests()[1].target, "/api/v1/messages/" + segment + "/ack");
    QCOMPARE(service.requests()[2].target, "/api/v1/messages/" + segment + "/cancel");
    QCOMPARE(service.requests()[3].target, "/api/v1/messages/" + segment + "/data");
}

void AccountAPITest::dotIdsAreNeverSent()
{
    // Qt would turn /messages/%2E%2E/ack into /ack on the way out.
    FakeService service;
    // The service would accept anything, so an error in this test can only come from the client
    // itself.
    service.setFallback(FakeService::Response::json(200, messageJson(3)));
    const AccountAPI api(service.origin(), QStringLiteral("t"));
    for (const QString& id : {QStringLiteral("."), QStringLiteral("..")}) {
        QVERIFY(run(api.messageChunk(id, 0, "abc")).errorAs<APIError>());
        QVERIFY(run(api.messageAck(id)).errorAs<APIError>());
        QVERIFY(run(api.messageData(id)).errorAs<APIError>());
        // messageCancel() reports no failure, not even for an id it declines to send. That nothing
        // was sent shows only in the request count below.
        const Outcome cancelled = run(api.messageCancel(id));
        QVERIFY(cancelled.done && !cancelled.error);
    }
    QCOMPARE(service.requests().size(), 0);
    QCOMPARE(filesIn(m_temp.path()), QStringList());
}

void AccountAPITest::chunkBodyIsExact()
{
    FakeService service;
    service.setFallback(FakeService::Response::json(200, messageJson(3)));
    const AccountAPI api(service.origin(), QStringLiteral("t"));
    // The length is given explicitly because a plain C string would end at the zero byte. The five
    // bytes are CR, LF, a dash, zero and x, which imitate the framing around them and must arrive
    // unaltered.
    const QByteArray bytes("\r\n-\0x", 5);
    const Outcome first = run(api.messageChunk(QStringLiteral("m1"), 0, bytes));
    QVERIFY(!first.error);
    QCOMPARE(first.value.value<Message>().offset, 3);
    // Nine billion does not fit in 32 bits, so an offset cut short on its way would show in the
    // body. The answer still says offset 3, and the call succeeds: the client does not compare the
    // two.
    QVERIFY(!run(api.messageChunk(QStringLiteral("m1"), 9'000'000'000LL, bytes)).error);

    QList<QByteArray> boundaries;
    for (const auto& request : service.requests()) {
        // The boundary has to be an upper-case UUID of 36 characters. The anchors also rule out
        // quotes around it and further parameters.
        const QRegularExpression pattern(
            QStringLiteral("^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-"
                           "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const auto match = pattern.match(QString::fromLatin1(request.header("Content-Type")));
        QVERIFY2(match.hasMatch(), request.header("Content-Type").constData());
        boundaries.append(match.captured(1).toLatin1());
    }
    // Every request gets a boundary of its own.
    QVERIFY(boundaries[0] != boundaries[1]);

    for (int i = 0; i < 2; ++i) {
        const QByteArray& b = boundaries[i];
        const QByteArray offset = i == 0 ? "0" : "9000000000";
        // Three boundaries of 36 bytes make 108, and the fixed text adds 173, which gives the 281
        // bytes of framing. The second body is therefore 281 + 10 offset digits + 5 bytes of
        // content = 296 bytes.
        const QByteArray expected =
            "--" + b + "\r\nContent-Disposition: form-data; name=\"offset\"\r\n\r\n" + offset + "\r\n--" + b +
            "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
            bytes + "\r\n--" + b + "--\r\n";
        QCOMPARE(service.requests()[i].body, expected);
    }
    // The framing around a chunk is 281 bytes and the offset's digits.
    QCOMPARE(ChunkForm::body(boundaries[0], 0, {}).size(), 281 + 1);
}

// A conflict needs both the status 409 and a body that decodes as a message. If either is missing
// the call ends in an ordinary APIError, whose text is the service's "error" if there is one and
// otherwise names the status.
void AccountAPITest::chunkConflict_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<QString>("message");

    QTest::newRow("409 with the service's message") << 409 << messageJson(8) << true << QString();
    QTest::newRow("409 with an error text")
        << 409 << QByteArray(R"({"error":"Wrong offset."})") << false << "Wrong offset.";
    QTest::newRow("409 with an empty body")
        << 409 << QByteArray() << false << "The server returned HTTP 409.";
    QTest::newRow("400 with a message body")
        << 400 << messageJson(8) << false << "The server returned HTTP 400.";
}

void AccountAPITest::chunkConflict()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, conflict);
    QFETCH(QString, message);

    FakeService service;
    service.enqueue(FakeService::Response::json(status, body));
    const Outcome outcome =
        run(AccountAPI(service.origin(), QStringLiteral("t")).messageChunk("m1", 4, "abcd"));
    if (conflict) {
        // The sent chunk covers bytes 4 to 7, while the service says it stands at 8. The exception
        // hands that record to the caller.
        const auto error = outcome.errorAs<MessageConflict>();
        QVERIFY(error);
        QCOMPARE(error->message.offset, 8);
        QCOMPARE(error->message.parts.size(), 1);
        // errorAs() would also match a base class, so this shows that a handler for APIError does
        // not catch a conflict.
        QVERIFY(!outcome.errorAs<APIError>());
    } else {
        const auto error = outcome.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->description(), message);
        QCOMPARE(error->status, std::optional<int>(status));
        // The raw body is kept even when it is empty: the optional then holds an empty array and
        // is not itself empty.
        QCOMPARE(error->payload, std::optional<QByteArray>(body));
    }
}

// A null `message` marks a row that must succeed. `errorStatus` is the status in the exception,
// which can differ from the one the service sent, and `payload` says whether the exception keeps
// the body.
void AccountAPITest::errorTable_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("errorStatus");
    QTest::addColumn<bool>("payload");

    const QByteArray notFound = R"({"error":"No such contact."})";
    const QByteArray html = "<html><body>Internal error</body></html>";
    for (const char* op : {"account", "contactAdd", "messageCreate", "inbox", "messageAck"}) {
        QTest::addRow("%s 404 with error", op) << op << 404 << notFound << "No such contact." << 404 << true;
        QTest::addRow("%s 500 HTML", op)
            << op << 500 << html << "The server returned HTTP 500." << 500 << true;
    }
    QTest::newRow("401 with error") << "signIn" << 401 << QByteArray(R"({"error":"Wrong code.","x":1})")
                                    << "Wrong code." << 401 << true;
    // An "error" that is not a string is ignored, so the general text with the status takes its
    // place.
    QTest::newRow("error not a text") << "codeRequest" << 429 << QByteArray(R"({"error":5})")
                                      << "The server returned HTTP 429." << 429 << true;
    QTest::newRow("empty error body")
        << "account" << 503 << QByteArray() << "The server returned HTTP 503." << 503 << true;
    QTest::newRow("3xx is a failure")
        << "account" << 304 << QByteArray() << "The server returned HTTP 304." << 304 << true;
    // These operations need a record from the answer. If the body cannot be decoded, the client
    // reports 502 itself although the service said 200, and does not keep the body.
    for (const char* op :
         {"codeRequest", "signIn", "account", "contactRemove", "messageCreate", "messageChunk", "inbox"}) {
        QTest::addRow("%s 200 not JSON", op)
            << op << 200 << html << "Invalid response from the server." << 502 << false;
        QTest::addRow("%s 200 empty", op)
            << op << 200 << QByteArray() << "Invalid response from the server." << 502 << false;
        // Valid JSON is not enough: unknown keys are skipped, but the required ones are missing
        // here.
        QTest::addRow("%s 200 wrong record", op) << op << 200 << QByteArray(R"({"unrelated":true})")
                                                 << "Invalid response from the server." << 502 << false;
    }
    // Answers without a record to read succeed whatever their body.
    QTest::newRow("ack 204") << "messageAck" << 204 << QByteArray() << QString() << 0 << false;
    QTest::newRow("ack 200 HTML") << "messageAck" << 200 << html << QString() << 0 << false;
    // A failed download has a fixed text: the service's "No such contact." is neither shown nor
    // kept as payload.
    QTest::newRow("download 404") << "messageData" << 404 << notFound
                                  << "The content could not be downloaded." << 404 << false;
    // Part of the content counts as a failure although 206 is a success status.
    QTest::newRow("download 206") << "messageData" << 206 << QByteArray("ab")
                                  << "The content could not be downloaded." << 206 << false;
}

void AccountAPITest::errorTable()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(int, errorStatus);
    QFETCH(bool, payload);

    FakeService service;
    // json() passes the given bytes on as they are, so it also serves for HTML and empty bodies.
    service.enqueue(FakeService::Response::json(status, body));
    const Outcome outcome = call(AccountAPI(service.origin(), QStringLiteral("t")), operation);
    QVERIFY(outcome.done);
    // Tests for null, not for empty, because the success rows carry a default-constructed QString.
    if (message.isNull()) {
        QVERIFY(!outcome.error);
        return;
    }
    const auto error = outcome.errorAs<APIError>();
    QVERIFY(error);
    QCOMPARE(error->description(), message);
    QCOMPARE(error->errorDescription, std::optional<QString>(message));
    QCOMPARE(error->status, std::optional<int>(errorStatus));
    QCOMPARE(error->payload, payload ? std::optional<QByteArray>(body) : std::nullopt);
    QVERIFY(!error->share);
}

// Queued answers are handed out in order, so the three calls below must follow the order of the
// enqueue() lines.
void AccountAPITest::answersDecode()
{
    FakeService service;
    service.enqueue(FakeService::Response::json(
        200,
        R"({"email":"A@example.com","token":"new","contacts":[{"email":"b@example.com","status":"waiting",)"
        R"("online":false}]})"));
    service.enqueue(FakeService::Response::json(200, R"({"email":"a@example.com","messages":[)" +
                                                         messageJson(10, "ready") +
                                                         R"(],"delivered":["m0"],"contacts":[]})"));
    service.enqueue(FakeService::Response::json(200, R"({"email":"a@example.com","code":"654321"})"));
    const AccountAPI api(service.origin());

    // If the call failed, value() would give a default-constructed record and the comparisons
    // below would fail.
    const auto state =
        run(api.signIn(QStringLiteral("a@example.com"), QStringLiteral("1"))).value.value<AccountState>();
    // The address comes from the answer, with its capital A, and not from the lower-case argument.
    QCOMPARE(state.email, "A@example.com");
    QCOMPARE(state.token, std::optional<QString>("new"));
    QCOMPARE(state.contacts, (QList<Contact>{{"b@example.com", "waiting", false}}));

    const auto inbox = run(api.inbox(25)).value.value<Inbox>();
    QCOMPARE(inbox.messages.size(), 1);
    QCOMPARE(inbox.messages[0].status, "ready");
    QCOMPARE(inbox.delivered, QStringList{"m0"});

    const auto code = run(api.codeRequest(QStringLiteral("a@example.com"))).value.value<CodeRequest>();
    QCOMPARE(code.code, std::optional<QString>("654321"));
}

void AccountAPITest::unreachableService_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");
    for (const QString& operation : kOperations) {
        // These three swallow network failures, so their rows expect no error at all; the others
        // must report a TransportError.
        const bool silent =
            operation == u"messageCancel" || operation == u"sessionDelete" || operation == u"offline";
        QTest::addRow("%s refused", qPrintable(operation)) << operation << (silent ? "none" : "transport");
        QTest::addRow("%s dropped", qPrintable(operation)) << operation << (silent ? "none" : "transport");
        // Qt takes an answer that is not HTTP for a closed connection.
        QTest::addRow("%s not HTTP", qPrintable(operation)) << operation << (silent ? "none" : "transport");
    }
}

void AccountAPITest::unreachableService()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    // The row name is part of the test data: its ending selects the kind of failure, so renaming a
    // row can change what it tests.
    const QByteArray tag = QTest::currentDataTag();

    // Optional because the refused rows need no service. It is declared outside the branch so that
    // it is still running during the call.
    std::optional<FakeService> service;
    QUrl origin;
    if (tag.endsWith("refused")) {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The probe is closed at the end of this block, which frees the port before the call is
        // made.
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    } else {
        service.emplace();
        service->setFallback(tag.endsWith("dropped")
                                 ? FakeService::Response::drop()
                                 : FakeService::Response::garbage("SSH-2.0-OpenSSH_9.2\r\n"));
        origin = service->origin();
    }
    const Outcome outcome = call(AccountAPI(origin, QStringLiteral("t")), operation);
    QVERIFY(outcome.done);
    if (failure == u"none") {
        QVERIFY(!outcome.error);
    } else {
        QVERIFY(outcome.errorAs<TransportError>());
    }
    // Whatever happened, no download is left lying around.
    QCOMPARE(filesIn(m_temp.path()), QStringList());
}

void AccountAPITest::downloadStreamsToTemporaryFile()
{
    // Larger than any socket buffer, so it arrives in many pieces.
    QByteArray content(6 * 1024 * 1024 + 7, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern slowly: byte 0
    // is 0, while byte 256 is 1792 + 1, which is 1 once cut to a char. A lost or swapped piece
    // then shows up in the comparison.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 251);

    FakeService service;
    service.enqueue(FakeService::Response::json(200, content));
    service.enqueue(FakeService::Response::json(200, "second"));
    const AccountAPI api(service.origin(), QStringLiteral("t"));

    const Outcome first = run(api.messageData(QStringLiteral("m1")));
    QVERIFY(!first.error);
    const QUrl url = first.value.toUrl();
    QVERIFY(url.isLocalFile());
    // The name is a fixed prefix and the id, so the same message always lands in the same file.
    QCOMPARE(url.toLocalFile(), m_temp.filePath(QStringLiteral("Velloq-m1")));
    QFile file(url.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == content);
    // The same QFile is opened again below, and open() fails on a file that is already open.
    file.close();
    // Someone else's clipboard content: readable by this user only.
    QCOMPARE(file.permissions() &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFile::Permissions());

    // A second download of the same message replaces the file.
    const Outcome second = run(api.messageData(QStringLiteral("m1")));
    QVERIFY(!second.error);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The new content is much shorter than the old, so a file that was overwritten without being
    // cut would still have old bytes at its end.
    QCOMPARE(file.readAll(), QByteArray("second"));
    QCOMPARE(filesIn(m_temp.path()), QStringList{"Velloq-m1"});

    const auto& request = service.requests().first();
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    QVERIFY(!request.hasHeader("Content-Type"));
}

void AccountAPITest::downloadRefusedLeavesNoFile_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    // 204 is enough for messageAck(), but a download accepts no success status without content.
    QTest::newRow("204") << 204;
}

void AccountAPITest::downloadRefusedLeavesNoFile()
{
    QFETCH(int, status);
    // An older download of the same id goes too: that name never holds stale bytes.
    QFile older(m_temp.filePath(QStringLiteral("Velloq-m1")));
    // Puts a file under the very name the download would use, so the empty folder at the end
    // proves that it was removed as well.
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("old");
    older.close();

    FakeService service;
    service.enqueue(FakeService::Response::json(status, R"({"error":"Gone."})"));
    const Outcome outcome = run(AccountAPI(service.origin()).messageData(QStringLiteral("m1")));
    const auto error = outcome.errorAs<APIError>();
    QVERIFY(error);
    QCOMPARE(error->description(), "The content could not be downloaded.");
    QCOMPARE(error->status, std::optional<int>(status));
    QCOMPARE(error->payload, std::nullopt);
    QCOMPARE(filesIn(m_temp.path()), QStringList());
}

// Each slash becomes %2F, which turns the whole id into a single file name. The dots can stay,
// since they no longer stand alone between slashes.
void AccountAPITest::downloadOfHostileIdStaysInTemporaryFolder_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("parent path") << "../../escaped"
                                 << "Velloq-..%2F..%2Fescaped";
    QTest::newRow("absolute path") << "/etc/passwd"
                                   << "Velloq-%2Fetc%2Fpasswd";
    QTest::newRow("sub folder") << "sub/m1"
                                << "Velloq-sub%2Fm1";
}

void AccountAPITest::downloadOfHostileIdStaysInTemporaryFolder()
{
    QFETCH(QString, id);
    QFETCH(QString, name);

    // The download folder sits one level down, so an escape would be visible here.
    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    QVERIFY(QDir(outer.path()).mkdir(QStringLiteral("tmp")));
    const QString temp = outer.filePath(QStringLiteral("tmp"));
    qputenv("TMPDIR", temp.toLocal8Bit());
    // A failing QVERIFY returns from the function at once, so the variable is restored by a guard.
    // The guard is declared after `outer` and therefore runs before that folder is removed.
    const auto restore = qScopeGuard([this] { qputenv("TMPDIR", m_temp.path().toLocal8Bit()); });

    FakeService service;
    service.enqueue(FakeService::Response::json(200, "content"));
    const Outcome outcome = run(AccountAPI(service.origin()).messageData(id));
    QVERIFY(!outcome.error);
    // canonicalFilePath() is empty for a file that does not exist, and two empty paths would
    // match. The file list checked next rules that out.
    QCOMPARE(QFileInfo(outcome.value.toUrl().toLocalFile()).canonicalFilePath(),
             QFileInfo(temp + QLatin1Char('/') + name).canonicalFilePath());
    QCOMPARE(filesIn(temp), QStringList{name});
    // The outer folder must still contain nothing but "tmp": a file written one level up would
    // appear here.
    QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"tmp"});
    QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

void AccountAPITest::downloadInterruptedKeepsNothing()
{
    // The connection closes halfway through the announced body.
    FakeService service;
    FakeService::Response partial = FakeService::Response::json(200, "only part");
    // Announces 1000 bytes while the body has 9, so the client goes on waiting for the remaining
    // 991.
    partial.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("1000")));
    service.enqueue(partial);
    // The timer fires inside the event loop that run() starts. The delay leaves time for the
    // answer's beginning to arrive before the connection is cut.
    QTimer::singleShot(300, &service, &FakeService::closeAll);
    const Outcome outcome = run(AccountAPI(service.origin()).messageData(QStringLiteral("m1")));
    QVERIFY(outcome.errorAs<TransportError>());
    QCOMPARE(filesIn(m_temp.path()), QStringList());
}

void AccountAPITest::longPollOutlastsItsWait()
{
    // The service holds the poll longer than `wait`: the added margin keeps it alive.
    FakeService service;
    FakeService::Response slow = FakeService::Response::json(200, kAnyRecord);
    // Two seconds against a wait of one: a client limit of exactly `wait` would end this call with
    // an error.
    slow.delayMs = 2000;
    service.enqueue(slow);
    const Outcome outcome = run(AccountAPI(service.origin(), QStringLiteral("t")).inbox(1));
    QVERIFY(!outcome.error);
    QCOMPARE(service.requests().first().target, QByteArray("/api/v1/messages?wait=1"));
}

void AccountAPITest::cancelStopsALongPoll()
{
    FakeService service;
    service.enqueue(FakeService::Response::hang());
    CancelToken token;
    // Cancels only once the service has the request, so the call is stopped while it is under way
    // and not before it starts.
    QObject::connect(&service, &FakeService::requestReceived, &token, &CancelToken::cancel);
    const Outcome outcome = run(AccountAPI(service.origin(), QStringLiteral("t")).inbox(25, &token));
    QVERIFY(outcome.errorAs<Cancelled>());

    // A token raised before the call keeps it from reaching the service at all.
    const Outcome early = run(AccountAPI(service.origin()).messageData(QStringLiteral("m1"), &token));
    QVERIFY(early.errorAs<Cancelled>());
    // Still the one request from the poll. The token stays raised after its first use, so it
    // cannot serve for a later call.
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(filesIn(m_temp.path()), QStringList());
}

void AccountAPITest::silentOperationsGiveUpOnTheirOwn()
{
    // A service that takes the request and never answers: both end on their
    // 5-second limit and report nothing.
    FakeService service;
    service.setFallback(FakeService::Response::hang());
    const AccountAPI api(service.origin(), QStringLiteral("t"));
    // run() has no limit of its own: only the client's limit ends this wait. The two calls run one
    // after the other, so their limits add up.
    const Outcome cancelled = run(api.messageCancel(QStringLiteral("m1")));
    QVERIFY(cancelled.done && !cancelled.error);
    const Outcome deleted = run(api.sessionDelete());
    QVERIFY(deleted.done && !deleted.error);
    QCOMPARE(service.requests().size(), 2);
}

void AccountAPITest::offlineIsBoundedByItsTimeout()
{
    FakeService service;
    service.enqueue(FakeService::Response::hang());
    service.enqueue(FakeService::Response::empty(204));
    const AccountAPI api(service.origin(), QStringLiteral("t"));
    // Returns although the service never answers.
    api.offline(0.3);
    QCOMPARE(service.requests().size(), 1);
    // With an answer it returns as soon as that arrives.
    api.offline(60);
    QCOMPARE(service.requests().size(), 2);
    QCOMPARE(service.requests()[1].method, QByteArray("DELETE"));
}

void AccountAPITest::tokenThatCouldBreakItsHeaderIsNotSent()
{
    FakeService service;
    service.setFallback(FakeService::Response::json(200, kAnyRecord));
    // The line break in the token would end the Authorization header and start another one. The
    // client answers with an APIError before anything is sent.
    const Outcome outcome = run(AccountAPI(service.origin(), QStringLiteral("t\r\nX-Injected: 1")).account());
    QVERIFY(outcome.errorAs<APIError>());
    QCOMPARE(service.requests().size(), 0);
}

// Runs the tests with a QCoreApplication, which provides the event loop without needing a display.
// The .moc file has to be included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(AccountAPITest)
#include "AccountAPITest.moc"
