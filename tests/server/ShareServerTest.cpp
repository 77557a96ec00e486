// The share protocol, link pages and statistics of the real velloq-server over HTTP on loopback.
#include "support/HttpAnswer.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

namespace {

// The form of the keys in the "hourly" statistics, for example 2025-03-09T14. It is taken in UTC,
// so the time zone of the test machine does not matter.
QString currentHour()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH"));
}

// What the client's strict decoder demands of every share.
void verifyShare(const QJsonObject& share)
{
    // Whole seconds and a literal Z: 2025-03-09T14:05:00Z matches, while a fraction of a second or
    // an offset such as +00:00 does not.
    static const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    // A failing check returns from this helper only: the test is marked as failed, but its caller
    // runs on.
    for (auto key : {"id", "url", "name", "status"})
        QVERIFY2(share.value(key).isString(), key);
    // JSON has a single number type, so isDouble holds for whole numbers too; what it rules out
    // here is a missing key or a number sent as text.
    for (auto key : {"size", "offset", "chunkSize"})
        QVERIFY2(share.value(key).isDouble(), key);
    // A relative address such as /s/abc is also a valid QUrl, so the second check is the one that
    // demands a scheme.
    QVERIFY(QUrl(share.value("url").toString()).isValid());
    QVERIFY(!QUrl(share.value("url").toString()).isRelative());
    // toInteger gives 0 for a value that is not a whole number, so the lower bound refuses
    // fractions as well as zero.
    QVERIFY(share.value("chunkSize").toInteger() >= 1 && share.value("chunkSize").toInteger() <= 4194304);
    // Either date may be missing: an unfinished share has no uploadedAt, for example. One that is
    // present must have the exact form.
    for (auto key : {"createdAt", "uploadedAt"})
        if (share.contains(key))
            QVERIFY2(isoDate.match(share.value(key).toString()).hasMatch(),
                     qPrintable(share.value(key).toString()));
    if (share.contains("aliasUrl"))
        QVERIFY(!QUrl(share.value("aliasUrl").toString()).isRelative());
    if (share.contains("stats")) {
        auto stats = share.value("stats").toObject();
        QVERIFY(stats.value("views").isDouble());
        QVERIFY(stats.value("downloads").isDouble());
    }
}

} // namespace

// init() gives each test row a fresh process, and the helpers speak to it through send().
// Reserving comes first in an upload: the object reserve() returns carries the id, write token and
// chunk size that chunk() and upload() need.
class ShareServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    // Shared by all rows while the processes change, which is why cleanup() clears its connection
    // cache.
    ServerClient client;

    // `on` picks another process to talk to; null means the one init() started.
    HttpAnswer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const ServerClient::Headers& headers = {}, ServerProcess* on = nullptr)
    {
        return client.send((on ? on : server.get())->baseUrl(), method, path, body, headers);
    }

    // A refusal only prints a warning and the error object is returned as if it were a share, so a
    // test notices it through the checks that follow.
    QJsonObject reserve(const QString& name, qint64 size, ServerProcess* on = nullptr)
    {
        auto body = QJsonDocument(QJsonObject{{"name", name}, {"size", size}}).toJson(QJsonDocument::Compact);
        auto answer = send("POST", "/api/v1/shares", body, {{"Content-Type", "application/json"}}, on);
        // Integer division keeps the class of the status: 201 gives 2, 413 gives 4.
        if (answer.status / 100 != 2)
            qWarning() << "reserve failed:" << answer.status << answer.body;
        return answer.json();
    }

    // Takes the object that reserve() returned. Later answers leave the write token out, so a
    // share from fetch() would yield an empty credential.
    static ServerClient::Headers bearer(const QJsonObject& share)
    {
        return {{"Authorization", "Bearer " + share.value("writeToken").toString().toUtf8()}};
    }

    // Sends one chunk at whatever offset the caller names, right or wrong, and hands back the raw
    // answer, so that tests can provoke a conflict.
    HttpAnswer chunk(const QJsonObject& share, qint64 offset, const QByteArray& bytes,
                     ServerProcess* on = nullptr)
    {
        // A fresh random boundary per chunk makes it practically impossible for the delimiter to
        // turn up inside the file's bytes.
        auto boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        auto headers = bearer(share);
        headers.append(
            QPair<QByteArray, QByteArray>("Content-Type", "multipart/form-data; boundary=" + boundary));
        return send("POST", "/api/v1/shares/" + share.value("id").toString() + "/chunk",
                    ServerClient::chunkForm(boundary, offset, bytes), headers, on);
    }

    // Sends `bytes` from the stored offset to the end, in chunks of the server's size.
    bool upload(const QJsonObject& share, const QByteArray& bytes)
    {
        // Asks the server instead of assuming 0, so the same helper finishes an upload that was
        // cut short, marked failed and retried, or interrupted by a restart.
        qint64 offset = fetch(share.value("id").toString()).value("offset").toInteger();
        auto step = share.value("chunkSize").toInteger();
        while (offset < bytes.size()) {
            // mid() shortens the last piece by itself. For 10485883 bytes with 4194304 stored, the
            // offsets are 4194304 and 8388608, and the last chunk holds 2097275 bytes.
            auto answer = chunk(share, offset, bytes.mid(offset, step));
            if (answer.status != 200)
                return false;
            // Goes on from the offset the server confirms, not from its own sum, so a disagreement
            // shows up in the next chunk.
            offset = answer.json().value("offset").toInteger();
        }
        return true;
    }

    // Reading a share takes no token. The status code is dropped, so tests that care about a 404
    // call send() themselves.
    QJsonObject fetch(const QString& id) { return send("GET", "/api/v1/shares/" + id).json(); }

    // One raw exchange on `socket`: the request bytes exactly as given.
    static HttpAnswer raw(QTcpSocket& socket, const QByteArray& request)
    {
        // The socket stays open afterwards, so several exchanges can follow each other on one
        // connection. The caller must have read earlier answers to their end.
        socket.write(request);
        socket.flush();
        return HttpAnswer::read(socket);
    }

    // Carries the request target byte for byte, with no URL class in between that could resolve
    // ".." or change an escape before the server sees it.
    HttpAnswer rawOnce(const QByteArray& request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        if (!socket.waitForConnected(10000))
            return {};
        return raw(socket, request);
    }

private slots:
    // Starts with the default options; tests that need others call restart() on this process. When
    // the check fails here, Qt Test skips the test function.
    void init()
    {
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->log()));
    }

    void cleanup()
    {
        // A clean stop is part of what every test checks. A process that already ended is not
        // stopped again, only released.
        if (server && server->isRunning())
            QVERIFY2(server->stop(), qPrintable(server->log()));
        server.reset();
        client.clearConnectionCache();
    }

    void uploadReadPageAndDownloadCountIntoTheHour()
    {
        // 10485883 bytes need three chunks of at most 4194304. In decimal units that is 10.49
        // million, which the page has to show as 10.5 MB; binary units would give 10.0.
        const auto bytes = ServerClient::pattern(10 * 1024 * 1024 + 123, 1);
        // The accented letters and the space travel through JSON, the HTML page and the download
        // header, each of which encodes them in its own way.
        auto share = reserve("report été.pdf", bytes.size());
        verifyShare(share);
        QCOMPARE(share.value("status").toString(), "pending");
        QCOMPARE(share.value("offset").toInteger(), 0);
        QCOMPARE(share.value("chunkSize").toInteger(), 4194304);
        QCOMPARE(share.value("name").toString(), "report été.pdf");
        // At six bits a character, as in base64url, 43 characters hold 258 bits, while 42 would
        // hold 252 and fall short.
        QVERIFY(share.value("writeToken").toString().size() >= 43); // 256 bits
        QVERIFY(!share.contains("uploadedAt"));
        const auto id = share.value("id").toString();
        // The id is put into paths as it stands, so it may only use characters that need no
        // escaping there.
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]+$").match(id).hasMatch());
        QCOMPARE(QUrl(share.value("url").toString()).host(), "127.0.0.1");

        // Exactly one full chunk, so the stored offset and the chunk size are the same number in
        // the checks that follow.
        auto first = chunk(share, 0, bytes.left(4194304));
        QCOMPARE(first.status, 200);
        verifyShare(first.json());
        QCOMPARE(first.json().value("offset").toInteger(), 4194304);
        // The reservation is the one answer seen to carry the token; the states returned later
        // must not repeat it.
        QVERIFY(!first.json().contains("writeToken"));

        // A stale offset is refused with the real state, and nothing is written.
        auto stale = chunk(share, 0, QByteArray(100, 'x'));
        QCOMPARE(stale.status, 409);
        verifyShare(stale.json());
        QCOMPARE(stale.json().value("offset").toInteger(), 4194304);
        // Starts at 8388608 while 4194304 bytes are stored, which would leave a gap in the file.
        // It is refused like an offset that lies behind.
        auto ahead = chunk(share, 8388608, bytes.mid(8388608));
        QCOMPARE(ahead.status, 409);
        QCOMPARE(ahead.json().value("offset").toInteger(), 4194304);

        // The page of an unfinished upload says so, and its download is not offered.
        auto pending = send("GET", "/s/" + id);
        QCOMPARE(pending.status, 200);
        QVERIFY(pending.body.contains("Still uploading"));
        // A refused download must not count either; the total below stays at one.
        QCOMPARE(send("GET", "/s/" + id + "/download").status, 409);

        // Picks up at 4194304, which also shows that the two refused chunks did no harm: the
        // download further down must equal `bytes`.
        QVERIFY(upload(share, bytes));
        auto ready = fetch(id);
        verifyShare(ready);
        QCOMPARE(ready.value("status").toString(), "ready");
        QCOMPARE(ready.value("offset").toInteger(), bytes.size());
        QVERIFY(ready.contains("uploadedAt"));
        QVERIFY(!ready.contains("writeToken"));

        auto page = send("GET", "/s/" + id);
        QCOMPARE(page.status, 200);
        // Only the start is compared, so that a parameter such as a charset may follow.
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QVERIFY(page.body.contains("report été.pdf"));
        // Decimal units, as the app shows sizes.
        QVERIFY(page.body.contains("<p>10.5 MB · PDF document</p>"));
        QVERIFY(page.body.contains("/s/" + id.toUtf8() + "/download"));
        QVERIFY(!page.body.contains("<script"));

        auto download = send("GET", "/s/" + id + "/download");
        QCOMPARE(download.status, 200);
        QVERIFY(download.body == bytes);
        QCOMPARE(download.header("Content-Type"), "application/pdf");
        QVERIFY(download.header("Content-Disposition").startsWith("attachment;"));
        // filename* holds the name as percent-encoded UTF-8: the space is %20 and é is the two
        // bytes C3 A9.
        QVERIFY(
            download.header("Content-Disposition").contains("filename*=UTF-8''report%20%C3%A9t%C3%A9.pdf"));
        // One "_" per letter outside ASCII in the plain fallback.
        QVERIFY(download.header("Content-Disposition").contains("filename=\"report _t_.pdf\""));

        // The root names the service, for an administrator checking the proxy.
        auto root = send("GET", "/");
        QCOMPARE(root.status, 200);
        QVERIFY(root.body.contains("Velloq"));

        // HEAD counts nothing.
        QCOMPARE(send("HEAD", "/s/" + id + "/download").status, 200);
        QCOMPARE(send("HEAD", "/s/" + id).status, 200);

        auto stats = fetch(id).value("stats").toObject();
        // The pending page and the finished page. The JSON reads, the HEAD requests and the root
        // page add nothing.
        QCOMPARE(stats.value("views").toInteger(), 2);
        QCOMPARE(stats.value("downloads").toInteger(), 1);
        auto hour = stats.value("hourly").toObject().value(currentHour()).toArray();
        // The hour may have turned between the requests and the read; then both hours add up.
        qint64 views = 0, downloads = 0;
        // Each hour maps to an array with views at index 0 and downloads at index 1. Adding up the
        // hours gives the same totals whether the test ran within one hour or across a change.
        for (auto entry : stats.value("hourly").toObject()) {
            views += entry.toArray().at(0).toInteger();
            downloads += entry.toArray().at(1).toInteger();
        }
        QCOMPARE(views, 2);
        QCOMPARE(downloads, 1);
        QVERIFY(stats.value("hourly").toObject().size() <= 2);
    }

    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("length");
        // Counted: the answer starts at byte 0 and reaches the last byte.
        QTest::addColumn<int>("downloads");

        QTest::newRow("whole") << QByteArray() << 200 << 0 << 1000 << 1;
        // Both ends are inclusive, so 0-99 is 100 bytes. It starts at byte 0 but does not reach
        // byte 999, so it is not a counted download.
        QTest::newRow("head") << QByteArray("bytes=0-99") << 206 << 0 << 100 << 0;
        QTest::newRow("middle") << QByteArray("bytes=100-199") << 206 << 100 << 100 << 0;
        QTest::newRow("open end") << QByteArray("bytes=900-") << 206 << 900 << 100 << 0;
        // Answered with 206, yet it delivers the whole file and counts: the bytes sent decide, not
        // the status.
        QTest::newRow("from the start to the end") << QByteArray("bytes=0-") << 206 << 0 << 1000 << 1;
        QTest::newRow("suffix") << QByteArray("bytes=-10") << 206 << 990 << 10 << 0;
        QTest::newRow("one-byte suffix") << QByteArray("bytes=-1") << 206 << 999 << 1 << 0;
        // A suffix longer than the file is cut to the 1000 bytes there are, so it becomes the
        // whole file and counts.
        QTest::newRow("suffix longer than the file") << QByteArray("bytes=-5000") << 206 << 0 << 1000 << 1;
        // The end is cut to the last byte, 999, which leaves the 10 bytes from 990.
        QTest::newRow("end past the file") << QByteArray("bytes=990-5000") << 206 << 990 << 10 << 0;
        // The last valid index is 999, so a start at 1000 is the first that cannot be satisfied.
        QTest::newRow("beyond the end") << QByteArray("bytes=1000-") << 416 << 0 << 0 << 0;
        // A form the server does not serve in parts gets the full file with 200 instead of an
        // error.
        QTest::newRow("several ranges: whole file") << QByteArray("bytes=0-1,5-6") << 200 << 0 << 1000 << 1;
        QTest::newRow("other unit: whole file") << QByteArray("items=0-1") << 200 << 0 << 1000 << 1;
    }

    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, length);
        QFETCH(int, downloads);
        const auto bytes = ServerClient::pattern(1000, 2);
        auto share = reserve("data.bin", bytes.size());
        QVERIFY(upload(share, bytes));
        const auto id = share.value("id").toString();
        ServerClient::Headers headers;
        // Without this check the "whole" row would send an empty Range header instead of none.
        if (!range.isEmpty())
            headers.append(QPair<QByteArray, QByteArray>("Range", range));
        auto answer = send("GET", "/s/" + id + "/download", {}, headers);
        QCOMPARE(answer.status, status);
        // Nothing of the file is sent here, so there is no slice to compare; Content-Range reports
        // the size alone.
        if (status == 416) {
            QCOMPARE(answer.header("Content-Range"), "bytes */1000");
        } else {
            QVERIFY(answer.body == bytes.mid(first, length));
            // The header names the last byte, not the length: for "open end" that is 900 + 100 - 1
            // = 999.
            if (status == 206)
                QCOMPARE(answer.header("Content-Range"),
                         QStringLiteral("bytes %1-%2/1000").arg(first).arg(first + length - 1).toLatin1());
        }
        QCOMPARE(fetch(id).value("stats").toObject().value("downloads").toInteger(), downloads);
    }

    // A chunk without bytes is refused, so no upload could ever finish an empty file; the
    // reservation itself has to make it ready.
    void emptyFileIsReadyAtOnce()
    {
        auto share = reserve("empty.txt", 0);
        verifyShare(share);
        QCOMPARE(share.value("status").toString(), "ready");
        QVERIFY(share.contains("uploadedAt"));
        QVERIFY(share.contains("writeToken"));
        auto download = send("GET", "/s/" + share.value("id").toString() + "/download");
        QCOMPARE(download.status, 200);
        QVERIFY(download.body.isEmpty());
        // The zero bytes sent are the whole file, so the download counts.
        QCOMPARE(fetch(share.value("id").toString()).value("stats").toObject().value("downloads").toInteger(),
                 1);
    }

    void reservationsThatAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        // Together with the next row this pins the limit to the byte: 1000000 still fits, 1000001
        // does not. Size has a status of its own, 413; a malformed request gives 400.
        QTest::newRow("over the size limit") << QByteArray(R"({"name":"big","size":1000001})") << 413;
        QTest::newRow("at the size limit") << QByteArray(R"({"name":"ok","size":1000000})") << 201;
        QTest::newRow("negative size") << QByteArray(R"({"name":"a","size":-1})") << 400;
        // JSON does not tell whole numbers from others, so the server has to look at the value and
        // refuse it instead of rounding.
        QTest::newRow("fractional size") << QByteArray(R"({"name":"a","size":1.5})") << 400;
        QTest::newRow("size as text") << QByteArray(R"({"name":"a","size":"1"})") << 400;
        QTest::newRow("no name") << QByteArray(R"({"size":1})") << 400;
        QTest::newRow("empty name") << QByteArray(R"({"name":"","size":1})") << 400;
        QTest::newRow("name with a slash") << QByteArray(R"({"name":"a/b","size":1})") << 400;
        // The raw string keeps the backslash, and JSON turns "\/" into "/". The name must
        // therefore be checked after decoding, or the slash would slip through.
        QTest::newRow("escaped slash in name is still a slash")
            << QByteArray(R"({"name":"a\/b","size":1})") << 400;
        QTest::newRow("dot-dot name") << QByteArray(R"({"name":"..","size":1})") << 400;
        QTest::newRow("not JSON") << QByteArray("name=a") << 400;
        QTest::newRow("JSON array") << QByteArray("[1]") << 400;
    }

    void reservationsThatAreRefused()
    {
        // The process from init() runs without this limit, so it is restarted; the rows "at" and
        // "over" the limit depend on the 1000000 given here.
        QVERIFY(server->restart({"--max-file-size", "1000000"}));
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        auto answer = send("POST", "/api/v1/shares", body, {{"Content-Type", "application/json"}});
        QCOMPARE(answer.status, status);
        // Each refusal has to carry a text under "error" as JSON, even when the request body was
        // not JSON at all.
        if (status != 201)
            QVERIFY(answer.json().value("error").isString());
    }

    void customNames_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        QTest::newRow("valid") << QByteArray(R"({"alias":"summer-photos-2025"})") << 200;
        // With the rows below this fixes the bounds: 6 and 64 characters pass, 5 and 65 do not.
        QTest::newRow("shortest") << QByteArray(R"({"alias":"abcdef"})") << 200;
        QTest::newRow("longest") << QByteArray(R"({"alias":")" + QByteArray(64, 'a') + R"("})") << 200;
        QTest::newRow("too short") << QByteArray(R"({"alias":"abcde"})") << 400;
        QTest::newRow("too long") << QByteArray(R"({"alias":")" + QByteArray(65, 'a') + R"("})") << 400;
        QTest::newRow("capitals") << QByteArray(R"({"alias":"Summer-Photos"})") << 400;
        QTest::newRow("space") << QByteArray(R"({"alias":"summer photos"})") << 400;
        QTest::newRow("slash") << QByteArray(R"({"alias":"summer/photos"})") << 400;
        QTest::newRow("non-ASCII") << QByteArray(R"({"alias":"été-photos"})") << 400;
        QTest::newRow("leading hyphen") << QByteArray(R"({"alias":"-photos"})") << 400;
        // Its eight lowercase letters satisfy the rules for length and characters, so it takes a
        // list of reserved words to refuse it.
        QTest::newRow("reserved") << QByteArray(R"({"alias":"download"})") << 400;
        // Depends on customNames() having given this name to another share first. The name is well
        // formed, hence 409 for a conflict and not 400.
        QTest::newRow("taken by another share") << QByteArray(R"({"alias":"already-taken"})") << 409;
        QTest::newRow("number") << QByteArray(R"({"alias":12345678})") << 400;
        // A missing key is an error and must not be taken for null, which would remove the custom
        // name.
        QTest::newRow("no key") << QByteArray(R"({"name":"abcdefg"})") << 400;
        QTest::newRow("not JSON") << QByteArray("abcdefg") << 400;
    }

    void customNames()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // An empty file is ready at once, so this share can hold the taken name without an upload.
        auto other = reserve("other.txt", 0);
        QCOMPARE(send("POST", "/api/v1/shares/" + other.value("id").toString() + "/alias",
                      R"({"alias":"already-taken"})", bearer(other))
                     .status,
                 200);
        auto share = reserve("mine.txt", 3);
        QVERIFY(upload(share, "abc"));
        const auto id = share.value("id").toString();
        auto answer = send("POST", "/api/v1/shares/" + id + "/alias", body, bearer(share));
        QCOMPARE(answer.status, status);
        // A refusal must leave the share as it was, so the stored state is read back as well as
        // the answer.
        if (status != 200) {
            QVERIFY(!answer.json().value("error").toString().isEmpty());
            QVERIFY(!fetch(id).contains("alias"));
            return;
        }
        verifyShare(answer.json());
        // The expected name is parsed from the request, so a valid row needs no column of its own
        // for it.
        const auto alias = QJsonDocument::fromJson(body).object().value("alias").toString();
        QCOMPARE(answer.json().value("alias").toString(), alias);
        const QUrl aliasUrl(answer.json().value("aliasUrl").toString());
        // The custom link sits directly under the root, /summer-photos-2025 for the first row,
        // while the share's own link is under /s/.
        QCOMPARE(aliasUrl.path(), "/" + alias);

        // The custom link opens the same page and file, counted on the same share.
        QVERIFY(send("GET", aliasUrl.path()).body.contains("mine.txt"));
        auto byAlias = send("GET", aliasUrl.path() + "/download");
        QCOMPARE(byAlias.body, QByteArray("abc"));
        // The same file's tag, which must not give the share's own link away.
        QVERIFY(!byAlias.header("ETag").isEmpty());
        QVERIFY(!byAlias.header("ETag").contains(id.toLatin1()));
        // Uses HEAD for the share's own link, because a GET would raise the download count checked
        // below to 2.
        QCOMPARE(byAlias.header("ETag"), send("HEAD", "/s/" + id + "/download").header("ETag"));
        auto stats = fetch(id).value("stats").toObject();
        // Both visits came through the custom link, yet they show up under the id: one share, one
        // set of counters.
        QCOMPARE(stats.value("views").toInteger(), 1);
        QCOMPARE(stats.value("downloads").toInteger(), 1);

        // Setting it again is fine; null removes it and frees the name.
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/alias", body, bearer(share)).status, 200);
        // An explicit null is the request to remove the name; afterwards both "alias" and
        // "aliasUrl" must be gone from the state.
        auto cleared = send("POST", "/api/v1/shares/" + id + "/alias", R"({"alias":null})", bearer(share));
        QCOMPARE(cleared.status, 200);
        QVERIFY(!cleared.json().contains("alias"));
        QVERIFY(!cleared.json().contains("aliasUrl"));
        QCOMPARE(send("GET", aliasUrl.path()).status, 404);
        // The other share already has a name, so this also replaces "already-taken". It works only
        // because the line above saw the first share's name released.
        QCOMPARE(
            send("POST", "/api/v1/shares/" + other.value("id").toString() + "/alias", body, bearer(other))
                .status,
            200);
    }

    void failureThenRetryResumes()
    {
        const auto bytes = ServerClient::pattern(5000, 3);
        auto share = reserve("f.bin", bytes.size());
        const auto id = share.value("id").toString();
        // Stores 2000 of the 5000 bytes, the number that has to survive both the failure and the
        // retry.
        QCOMPARE(chunk(share, 0, bytes.left(2000)).status, 200);
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/failure", {}, bearer(share)).status, 200);
        QCOMPARE(fetch(id).value("status").toString(), "failed");
        // No more bytes until the owner resumes.
        auto refused = chunk(share, 2000, bytes.mid(2000));
        // The offset 2000 is the right one, so this 409 comes from the state "failed" and not from
        // a mismatch of offsets.
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.json().value("status").toString(), "failed");

        auto retried = send("POST", "/api/v1/shares/" + id + "/retry", {}, bearer(share));
        QCOMPARE(retried.status, 200);
        verifyShare(retried.json());
        QCOMPARE(retried.json().value("status").toString(), "pending");
        // A retry changes the state alone. The stored bytes are kept, so upload() has 3000 left to
        // send.
        QCOMPARE(retried.json().value("offset").toInteger(), 2000);
        QVERIFY(upload(share, bytes));
        QCOMPARE(send("GET", "/s/" + id + "/download").body, bytes);

        // A finished share stays finished whatever the client reports.
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/failure", {}, bearer(share)).json().value("status"),
                 "ready");
        // A late retry must not set a finished share back to pending, which would take its
        // download away.
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/retry", {}, bearer(share)).json().value("status"),
                 "ready");
    }

    void writeRoutesNeedTheShareToken_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("credential"); // none, wrong, other, lowercase scheme
        // Four routes by four credentials give 16 rows, each with its own server. A new route that
        // writes to a share belongs in this list.
        const QStringList routes{"retry", "chunk", "alias", "failure"};
        for (const auto& route : routes)
            for (const auto* credential : {"none", "wrong", "other share's", "empty bearer"})
                QTest::addRow("%s, %s token", qPrintable(route), credential) << route << QString(credential);
    }

    void writeRoutesNeedTheShareToken()
    {
        QFETCH(QString, route);
        QFETCH(QString, credential);
        // Both shares wait for 10 bytes, so the chunk sent below would fit either one and finish
        // it if it were accepted.
        auto share = reserve("secret.txt", 10);
        auto other = reserve("other.txt", 10);
        const auto id = share.value("id").toString();
        ServerClient::Headers headers;
        // 43 characters, the least a real token has, so the value is refused for being wrong and
        // not for its length.
        if (credential == "wrong")
            headers = {{"Authorization", "Bearer " + QByteArray(43, 'A')}};
        else if (credential == "other share's")
            headers = bearer(other);
        else if (credential == "empty bearer")
            headers = {{"Authorization", "Bearer "}};
        // The bodies for alias and chunk are well formed, so a 401 can only come from the
        // credential.
        QByteArray body;
        if (route == "alias") {
            body = R"({"alias":"stolen-name"})";
            headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
        } else if (route == "chunk") {
            body = ServerClient::chunkForm("bnd", 0, "0123456789");
            headers.append(
                QPair<QByteArray, QByteArray>("Content-Type", "multipart/form-data; boundary=bnd"));
        }
        auto answer = send("POST", "/api/v1/shares/" + id + "/" + route, body, headers);
        QCOMPARE(answer.status, 401);
        QVERIFY(answer.json().value("error").isString());
        // A status alone would not show a write made before the refusal. An accepted chunk would
        // leave offset 10, an accepted failure report the status "failed".
        auto after = fetch(id);
        QCOMPARE(after.value("offset").toInteger(), 0);
        QCOMPARE(after.value("status").toString(), "pending");
        QVERIFY(!after.contains("alias"));
        // The owner's token still works on the same route.
        if (route == "retry" || route == "failure")
            QCOMPARE(send("POST", "/api/v1/shares/" + id + "/" + route, {}, bearer(share)).status, 200);
    }

    void hostileIds_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");

        // %2F must stay part of the id. If it were decoded before the path is split, a/b would
        // turn into two segments and could reach another route.
        QTest::newRow("encoded slash") << QByteArray("/api/v1/shares/a%2Fb") << 404;
        QTest::newRow("encoded slashes around a route")
            << QByteArray("/api/v1/shares/a%2F..%2Fb%2Fretry") << 404;
        QTest::newRow("dot-dot") << QByteArray("/api/v1/shares/..") << 404;
        QTest::newRow("encoded dot-dot") << QByteArray("/api/v1/shares/%2e%2e") << 404;
        QTest::newRow("dot-dot climbing") << QByteArray("/api/v1/shares/../../../etc/passwd") << 404;
        QTest::newRow("page with encoded path") << QByteArray("/s/..%2F..%2Fvelloq.sqlite3") << 404;
        // Resolving the dots would turn this into /download, which is no share either; ".." has to
        // fail as an id.
        QTest::newRow("download with dot-dot") << QByteArray("/s/../download") << 404;
        QTest::newRow("NUL byte") << QByteArray("/api/v1/shares/abc%00def") << 404;
        // zz is not hexadecimal, so the path cannot be decoded at all: the request is malformed,
        // 400, and not merely unknown.
        QTest::newRow("broken escape") << QByteArray("/api/v1/shares/%zz") << 400;
        QTest::newRow("unknown id") << QByteArray("/api/v1/shares/AAAAAAAAAAAAAAAA") << 404;
        QTest::newRow("id too long") << QByteArray("/api/v1/shares/" + QByteArray(200, 'a')) << 404;
        // A single segment under the root is where custom names are looked up, so this asks for a
        // share called velloq.sqlite3 and must never reach a file on disk.
        QTest::newRow("alias path that is a file name") << QByteArray("/velloq.sqlite3") << 404;
    }

    void hostileIds()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        auto answer = rawOnce("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(answer.status, status);
        // An SQLite database starts with the text "SQLite format 3", so this would catch the
        // database file itself in the answer.
        QVERIFY(!answer.body.contains("SQLite"));
    }

    void malformedChunks_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray type = "multipart/form-data; boundary=b0und";
        // Ten bytes, the size malformedChunks() reserves. The "well-formed" row proves that this
        // form is accepted, so the rows derived from it fail for their one change.
        const auto good = ServerClient::chunkForm("b0und", 0, "0123456789");
        QTest::newRow("well-formed") << type << good << 200;
        QTest::newRow("not multipart")
            << QByteArray("application/octet-stream") << QByteArray("0123456789") << 400;
        QTest::newRow("no boundary parameter") << QByteArray("multipart/form-data") << good << 400;
        QTest::newRow("other boundary") << QByteArray("multipart/form-data; boundary=zzz") << good << 400;
        // Cutting 12 bytes removes more than the 9 of the closing "--b0und--", so the form never
        // ends although the request does.
        QTest::newRow("truncated") << type << good.left(good.size() - 12) << 400;
        QTest::newRow("no offset field")
            << type
            << QByteArray(
                   "--b0und\r\nContent-Disposition: form-data; name=\"chunk\"\r\n\r\n0123456789\r\n--b0und--")
            << 400;
        QTest::newRow("no chunk field")
            << type
            << QByteArray("--b0und\r\nContent-Disposition: form-data; name=\"offset\"\r\n\r\n0\r\n--b0und--")
            << 400;
        // Swaps the offset field's value in place: the pattern needs a 0 alone on its line, so the
        // 0 at the start of the data is not touched.
        QTest::newRow("offset not a number")
            << type << ServerClient::chunkForm("b0und", 0, "0123456789").replace("\r\n0\r\n", "\r\nx\r\n")
            << 400;
        // Minus zero equals 0 as a number and would pass a check for values below zero; the sign
        // itself has to be refused.
        QTest::newRow("negative offset")
            << type << ServerClient::chunkForm("b0und", 0, "0123456789").replace("\r\n0\r\n", "\r\n-0\r\n")
            << 400;
        // Far beyond the largest qint64, 9223372036854775807, so it must fail in parsing and not
        // wrap round to some valid offset.
        QTest::newRow("huge offset") << type
                                     << ServerClient::chunkForm("b0und", 0, "0123456789")
                                            .replace("\r\n0\r\n", "\r\n99999999999999999999999\r\n")
                                     << 400;
        // 12 bytes for a share of 10: nothing may be stored, not even the first ten that would
        // fit.
        QTest::newRow("past the end of the file")
            << type << ServerClient::chunkForm("b0und", 0, "0123456789AB") << 400;
        // If accepted, it would leave the offset unchanged, and a client could send it for ever
        // without getting on.
        QTest::newRow("empty chunk") << type << ServerClient::chunkForm("b0und", 0, "") << 400;
        QTest::newRow("garbage header")
            << type << QByteArray("--b0und\r\nno colon here\r\n\r\n0\r\n--b0und--") << 400;
        // One byte above 4194304, yet the answer is 400: the request as a whole is still within
        // the body limit, which therefore lies higher than the chunk size.
        QTest::newRow("chunk larger than the chunk size")
            << type << ServerClient::chunkForm("b0und", 0, QByteArray(4194305, 'x')) << 400;
        // 5 << 20 is 5242880 bytes. This goes over the limit on the request body itself, hence 413
        // where the row above gives 400.
        QTest::newRow("body over the limit")
            << type << ServerClient::chunkForm("b0und", 0, QByteArray(5 << 20, 'x')) << 413;
    }

    void malformedChunks()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        auto share = reserve("ten.bin", 10);
        auto headers = bearer(share);
        headers.append(QPair<QByteArray, QByteArray>("Content-Type", contentType));
        auto answer =
            send("POST", "/api/v1/shares/" + share.value("id").toString() + "/chunk", body, headers);
        QCOMPARE(answer.status, status);
        // After a refusal the offset must still be 0, so that the client can send the chunk again
        // from the same place.
        if (status != 200) {
            QVERIFY(answer.json().value("error").isString());
            QCOMPARE(fetch(share.value("id").toString()).value("offset").toInteger(), 0);
        }
    }

    // After a refused offset the body is read to its end, and the same connection goes on.
    void conflictKeepsTheConnection()
    {
        // Twenty bytes, so that two chunks of ten fit with the conflicting one between them.
        auto share = reserve("c.bin", 20);
        const auto id = share.value("id").toString().toLatin1();
        const auto token = share.value("writeToken").toString().toLatin1();
        // Builds the request by hand so that all three go over one socket. Content-Length tells
        // the server where a body ends and the next request begins.
        auto request = [&](qint64 offset, const QByteArray& bytes) {
            auto body = ServerClient::chunkForm("q1", offset, bytes);
            return "POST /api/v1/shares/" + id + "/chunk HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                   token + "\r\nContent-Type: multipart/form-data; boundary=q1\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(socket.waitForConnected(10000));
        QCOMPARE(raw(socket, request(0, "0123456789")).status, 200);
        // Repeats offset 0 while 10 bytes are stored. The letters differ from the first chunk, so
        // an overwrite would show in the download at the end.
        auto conflict = raw(socket, request(0, "xxxxxxxxxx"));
        QCOMPARE(conflict.status, 409);
        QCOMPARE(conflict.json().value("offset").toInteger(), 10);
        // Body bytes of the refused request left unread would be taken for the start of this one,
        // and it would not get its 200.
        QCOMPARE(raw(socket, request(10, "abcdefghij")).status, 200);
        QCOMPARE(send("GET", "/s/" + share.value("id").toString() + "/download").body,
                 QByteArray("0123456789abcdefghij"));
    }

    // The client sends Expect: 100-continue with large bodies; the server must answer it.
    void expectContinue()
    {
        auto share = reserve("e.bin", 10);
        auto body = ServerClient::chunkForm("q2", 0, "0123456789");
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(socket.waitForConnected(10000));
        // Sends the head alone. The body is held back until the interim answer, as a client that
        // uses Expect does.
        socket.write("POST /api/v1/shares/" + share.value("id").toString().toLatin1() +
                     "/chunk HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     share.value("writeToken").toString().toLatin1() +
                     "\r\nContent-Type: multipart/form-data; boundary=q2\r\nExpect: 100-continue\r\n"
                     "Content-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n");
        QByteArray got;
        // The interim answer is a status line and a blank line and may arrive in pieces. The final
        // answer cannot come before the body is sent, so readAll takes nothing that belongs to it;
        // a time-out ends the loop with what there is.
        while (!got.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
            got += socket.readAll();
        QVERIFY2(got.startsWith("HTTP/1.1 100 Continue"), got.constData());
        // raw() only writes the bytes it is given, so it can send the body by itself and then read
        // the final answer.
        QCOMPARE(raw(socket, body).status, 200);
    }

    void restartLosesNothingAcknowledged()
    {
        // 12582919 bytes. Two full chunks are stored before the kill, which leaves one full chunk
        // and one of 7 bytes for afterwards.
        const auto bytes = ServerClient::pattern(3 * 4194304 + 7, 4);
        auto share = reserve("restart.bin", bytes.size());
        const auto id = share.value("id").toString();
        QCOMPARE(chunk(share, 0, bytes.left(4194304)).status, 200);
        QCOMPARE(chunk(share, 4194304, bytes.mid(4194304, 4194304)).status, 200);
        // Killed, not stopped: what was acknowledged must already be on disk.
        client.clearConnectionCache();
        QVERIFY(server->kill());
        // The same ServerProcess is started again, and the share has to be found there with its
        // offset.
        QVERIFY(server->start());
        auto after = fetch(id);
        QCOMPARE(after.value("offset").toInteger(), 2 * 4194304);
        QCOMPARE(after.value("status").toString(), "pending");
        // Uses the token from before the kill, so the server must have kept that as well as the
        // bytes.
        QVERIFY(upload(share, bytes));
        auto download = send("GET", "/s/" + id + "/download");
        QVERIFY(download.body == bytes);
    }

    void housekeepingRemovesStaleUploads()
    {
        // A finished and an unfinished share side by side: housekeeping must remove the second and
        // leave the first alone.
        auto finished = reserve("done.txt", 4);
        QVERIFY(upload(finished, "done"));
        auto unfinished = reserve("half.txt", 8);
        QCOMPARE(chunk(unfinished, 0, "half").status, 200);
        // With an expiry of 0 any unfinished upload is overdue at once. The checks follow straight
        // after the restart, so the clean-up has to be done by the time it returns.
        QVERIFY(server->restart({"--upload-expiry", "0"}));
        QCOMPARE(send("GET", "/api/v1/shares/" + unfinished.value("id").toString()).status, 404);
        QCOMPARE(send("GET", "/s/" + finished.value("id").toString() + "/download").body, QByteArray("done"));
        QVERIFY(server->log().contains("removed 1 expired share"));
        // The API could answer 404 while the bytes stay on disk, so the files are counted too, in
        // subdirectories as well.
        int blobs = 0;
        for (QDirIterator it(server->dataDir() + "/blobs", QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++blobs;
        // The one file left is that of the finished share, whose download was checked above.
        QCOMPARE(blobs, 1);
    }
};

QTEST_GUILESS_MAIN(ShareServerTest)
#include "ShareServerTest.moc"
