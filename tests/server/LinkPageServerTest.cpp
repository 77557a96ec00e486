// The link page people open, over real HTTP on loopback: previews by type, what counts as
// a view, the states of an unfinished upload, link-card tags and card pictures.
#include "support/HttpAnswer.h"
#include "support/SampleFiles.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

class LinkPageServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    ServerClient client;

    HttpAnswer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const ServerClient::Headers& headers = {})
    {
        return client.send(server->baseUrl(), method, path, body, headers);
    }

    // A ready share of `bytes` named `name`: its id.
    QString share(const QString& name, const QByteArray& bytes, qint64 sendOnly = -1)
    {
        auto reserved = send("POST", "/api/v1/shares",
                             QJsonDocument(QJsonObject{{"name", name}, {"size", bytes.size()}})
                                 .toJson(QJsonDocument::Compact),
                             {{"Content-Type", "application/json"}})
                            .json();
        const auto id = reserved.value("id").toString();
        tokens[id] = reserved.value("writeToken").toString().toUtf8();
        const qint64 end = sendOnly < 0 ? bytes.size() : sendOnly;
        const auto step = reserved.value("chunkSize").toInteger();
        for (qint64 offset = 0; offset < end;) {
            auto piece = bytes.mid(offset, std::min(step, end - offset));
            auto headers = write(id);
            headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=b0und")));
            auto answer = send("POST", "/api/v1/shares/" + id + "/chunk",
                               ServerClient::chunkForm("b0und", offset, piece), headers);
            if (answer.status != 200)
                return {};
            offset = answer.offset();
        }
        return id;
    }

    ServerClient::Headers write(const QString& id)
    {
        return {{"Authorization", "Bearer " + tokens.value(id)}};
    }

    QPair<qint64, qint64> counts(const QString& id)
    {
        auto stats = send("GET", "/api/v1/shares/" + id).json().value("stats").toObject();
        return {stats.value("views").toInteger(), stats.value("downloads").toInteger()};
    }

    QStringList blobFiles(const QString& suffix)
    {
        QStringList found;
        for (QDirIterator it(server->dataDir() + "/blobs", QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            auto path = it.next();
            if (path.endsWith(suffix))
                found.append(path);
        }
        return found;
    }

    QHash<QString, QByteArray> tokens;

    // A page's own part, without the shown text of a text file.
    static qsizetype pageWeight(QByteArray body)
    {
        auto start = body.indexOf("<pre>");
        if (start >= 0)
            body.remove(start, body.indexOf("</pre>") - start);
        return body.size();
    }

private slots:
    void init()
    {
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->log()));
    }

    void cleanup()
    {
        if (server && server->isRunning())
            QVERIFY2(server->stop(), qPrintable(server->log()));
        server.reset();
        client.clearConnectionCache();
    }

    void previewsByType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("markup");      // on the page
        QTest::addColumn<QByteArray>("source");      // the page's policy allows the preview from here
        QTest::addColumn<QByteArray>("previewType"); // empty: no preview route

        const QByteArray png = SampleFiles::quarters(40, 20);
        QTest::newRow("PNG") << "photo.png" << png
                             << QByteArray("<img src=\"/s/ID/preview\" alt=\"photo.png\">")
                             << QByteArray("img-src 'self'") << QByteArray("image/png");
        QTest::newRow("JPEG, upper-case extension")
            << "IMG_0001.JPG" << QByteArray(500, 'j') << QByteArray("<img src=")
            << QByteArray("img-src 'self'") << QByteArray("image/jpeg");
        QTest::newRow("WebP") << "a.webp" << QByteArray(500, 'w') << QByteArray("<img src=")
                              << QByteArray("img-src 'self'") << QByteArray("image/webp");
        QTest::newRow("video") << "clip.mp4" << QByteArray(5000, 'v')
                               << QByteArray("<video src=\"/s/ID/preview\" controls preload=\"metadata\"")
                               << QByteArray("media-src 'self'") << QByteArray("video/mp4");
        QTest::newRow("audio") << "song.mp3" << QByteArray(5000, 'a')
                               << QByteArray("<audio src=\"/s/ID/preview\" controls")
                               << QByteArray("media-src 'self'") << QByteArray("audio/mpeg");
        QTest::newRow("PDF") << "report.pdf" << SampleFiles::pdf()
                             << QByteArray("<iframe src=\"/s/ID/preview\"") << QByteArray("frame-src 'self'")
                             << QByteArray("application/pdf");
        QTest::newRow("text, escaped")
            << "notes.txt" << QByteArray("line one\n<script>alert(1)</script> & \"quotes\"\n")
            << QByteArray(
                   "<pre>line one\n&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quotes&quot;\n</pre>")
            << QByteArray() << QByteArray();
        QTest::newRow("source code") << "main.cpp" << QByteArray("int main() { return 0 < 1; }\n")
                                     << QByteArray("<pre>int main() { return 0 &lt; 1; }\n</pre>")
                                     << QByteArray() << QByteArray();
        // Pictures that can carry scripts are never shown inline: an icon instead.
        QTest::newRow("SVG")
            << "logo.svg"
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>")
            << QByteArray("<svg class=\"icon\"") << QByteArray() << QByteArray();
        QTest::newRow("HTML") << "page.html" << QByteArray("<script>alert(1)</script>")
                              << QByteArray("<svg class=\"icon\"") << QByteArray() << QByteArray();
        QTest::newRow("binary named as text")
            << "data.txt" << QByteArray("ab\0cd", 5) << QByteArray("<svg class=\"icon\"") << QByteArray()
            << QByteArray();
        QTest::newRow("archive") << "photos.zip" << QByteArray(300, 'z') << QByteArray(">ZIP</text></svg>")
                                 << QByteArray() << QByteArray();
    }

    void previewsByType()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, markup);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, previewType);
        const auto id = share(name, bytes);
        QVERIFY(!id.isEmpty());

        auto page = send("GET", "/s/" + id);
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains(markup.replace("ID", id.toUtf8())), page.body.constData());
        QVERIFY(page.body.startsWith("<!DOCTYPE html>\n<html lang=\"en\">"));
        QVERIFY(!page.body.contains("<script"));
        QCOMPARE(page.body.contains("/preview"), !previewType.isEmpty());
        QVERIFY(
            page.body.contains("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
        QVERIFY(page.body.contains("prefers-color-scheme:dark"));
        QVERIFY2(pageWeight(page.body) < 15000, QByteArray::number(pageWeight(page.body)).constData());
        QCOMPARE(page.header("X-Content-Type-Options"), "nosniff");
        const auto csp = page.header("Content-Security-Policy");
        QVERIFY(csp.startsWith("default-src 'none'; style-src 'sha256-"));
        QVERIFY(!csp.contains("unsafe-inline"));
        QVERIFY(!csp.contains("script-src"));
        QVERIFY(csp.contains("frame-ancestors 'none'"));
        for (const QByteArray& other : QByteArrayList{"img-src", "media-src", "frame-src"})
            QCOMPARE(csp.contains(other), !source.isEmpty() && source.startsWith(other));
        if (!source.isEmpty())
            QVERIFY(csp.contains(source));
        // The same page on the custom link, with the preview on the custom link's path.
        QCOMPARE(
            send("POST", "/api/v1/shares/" + id + "/alias", R"({"alias":"custom-link"})", write(id)).status,
            200);
        auto custom = send("GET", "/custom-link");
        QVERIFY(custom.body.contains(markup.replace("/s/" + id.toUtf8(), "/custom-link")));

        for (const QString& path : QStringList{"/s/" + id + "/preview", "/custom-link/preview"}) {
            auto preview = send("GET", path);
            if (previewType.isEmpty()) {
                QCOMPARE(preview.status, 404);
                QVERIFY(!preview.body.contains(bytes));
                continue;
            }
            QCOMPARE(preview.status, 200);
            QVERIFY(preview.body == bytes);
            QCOMPARE(preview.header("Content-Type"), previewType);
            QVERIFY(preview.header("Content-Disposition").startsWith("inline;"));
            QCOMPARE(preview.header("X-Content-Type-Options"), "nosniff");
            QCOMPARE(preview.header("Content-Security-Policy"), "sandbox");
            QCOMPARE(preview.header("Accept-Ranges"), "bytes");
            // Players seek with ranges.
            auto part = send("GET", path, {}, {{"Range", "bytes=10-19"}});
            QCOMPARE(part.status, 206);
            QVERIFY(part.body == bytes.mid(10, 10));
            QCOMPARE(part.header("Content-Range"), "bytes 10-19/" + QByteArray::number(bytes.size()));
        }
    }

    // One visit is one view; previews and pictures never count as downloads.
    void whatCounts_data()
    {
        QTest::addColumn<QString>("path"); // after the share's own link
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("views");
        QTest::addColumn<int>("downloads");

        QTest::newRow("page") << QString() << QByteArray() << 1 << 0;
        QTest::newRow("page reloaded while waiting") << QString("?waiting") << QByteArray() << 0 << 0;
        QTest::newRow("preview opened by itself") << QString("/preview") << QByteArray() << 1 << 0;
        QTest::newRow("preview from the start")
            << QString("/preview") << QByteArray("Range: bytes=0-") << 1 << 0;
        QTest::newRow("preview embedded by the page")
            << QString("/preview") << QByteArray("Sec-Fetch-Dest: image") << 0 << 0;
        QTest::newRow("preview opened as a document")
            << QString("/preview") << QByteArray("Sec-Fetch-Dest: document") << 1 << 0;
        QTest::newRow("preview seeking") << QString("/preview") << QByteArray("Range: bytes=100-") << 0 << 0;
        QTest::newRow("card picture") << QString("/thumbnail") << QByteArray() << 0 << 0;
        QTest::newRow("download") << QString("/download") << QByteArray() << 0 << 1;
    }

    void whatCounts()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, header);
        QFETCH(int, views);
        QFETCH(int, downloads);
        const auto id = share("picture.png", SampleFiles::quarters(64, 64));
        ServerClient::Headers headers;
        if (!header.isEmpty())
            headers.append(qMakePair(header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 2)));
        auto answer = send("GET", "/s/" + id + path, {}, headers);
        QVERIFY2(answer.status / 100 == 2, qPrintable(QString::number(answer.status)));
        QCOMPARE(counts(id), qMakePair(qint64(views), qint64(downloads)));
    }

    // Pages of ready shares are kept between visits and read together when many come at
    // once: each visit is still counted, each answer is its own link's, and a custom link
    // given to another share, or a removed share, is not answered from what was kept.
    void busyLinksStayCurrent()
    {
        const QStringList ids{share("first.txt", "the first file"), share("second.txt", "the second file")};
        QStringList arguments{"-s", "-Z", "--parallel-max", "16", "-w", "%{http_code} "};
        for (int i = 0; i < 12; ++i)
            arguments << "-o" << QStringLiteral("/dev/null")
                      << server->baseUrl().toString() + "/s/" + ids[i % 2];
        QProcess curl;
        curl.start("curl", arguments);
        QVERIFY(curl.waitForFinished(30000));
        QCOMPARE(curl.readAllStandardOutput().count("200"), 12);
        for (const auto& id : ids)
            QCOMPARE(counts(id), qMakePair(qint64(6), qint64(0)));

        for (int i = 0; i < 2; ++i)
            QVERIFY(send("GET", "/s/" + ids[0]).body.contains("the first file"));
        QVERIFY(send("GET", "/s/" + ids[1]).body.contains("the second file"));

        const auto alias = [&](const QString& id, const QByteArray& body) {
            return send("POST", "/api/v1/shares/" + id + "/alias", body, write(id)).status;
        };
        QCOMPARE(alias(ids[0], R"({"alias":"moving-link"})"), 200);
        QVERIFY(send("GET", "/moving-link").body.contains("first.txt"));
        QCOMPARE(alias(ids[0], R"({"alias":null})"), 200);
        QCOMPARE(alias(ids[1], R"({"alias":"moving-link"})"), 200);
        QVERIFY(send("GET", "/moving-link").body.contains("second.txt"));

        QCOMPARE(send("DELETE", "/api/v1/shares/" + ids[1], {}, write(ids[1])).status, 204);
        QCOMPARE(send("GET", "/s/" + ids[1]).status, 404);
        QCOMPARE(send("GET", "/moving-link").status, 404);
    }

    // Under way, the page reloads itself; a failure reported by the sender or ten minutes
    // without a chunk say the upload stopped; a resumed upload is under way again.
    void unfinishedUploads()
    {
        const auto bytes = ServerClient::pattern(1000, 7);
        const auto id = share("big file.bin", bytes, 290);
        const QString page = "/s/" + id;
        const QByteArray reload =
            "<meta http-equiv=\"refresh\" content=\"5; url=/s/" + id.toUtf8() + "?waiting\">";
        const QByteArray stopped =
            "The upload stopped at 29 %.</strong> The file will be here once the sender resumes it.";

        auto uploading = send("GET", page).body;
        QVERIFY(uploading.contains("Still uploading\u2026"));
        QVERIFY(uploading.contains("<progress max=\"100\" value=\"29\">"));
        QVERIFY(uploading.contains(reload));
        QVERIFY(!uploading.contains("/download"));

        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/failure", {}, write(id)).status, 200);
        auto failed = send("GET", page).body;
        QVERIFY2(failed.contains(stopped), failed.constData());
        QVERIFY(failed.contains("content=\"30; url="));
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/retry", {}, write(id)).status, 200);
        QVERIFY(send("GET", page).body.contains(reload));

        // Quiet for ten minutes: moved back in the database, as the clock would.
        QProcess sqlite;
        sqlite.start("sqlite3", {server->dataDir() + "/velloq.sqlite3",
                                 "UPDATE shares SET updated_at = updated_at - 600 WHERE id = '" + id + "'"});
        QVERIFY(sqlite.waitForFinished(10000));
        QCOMPARE(sqlite.exitCode(), 0);
        QVERIFY(send("GET", page).body.contains(stopped));

        auto headers = write(id);
        headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=b0und")));
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/chunk",
                      ServerClient::chunkForm("b0und", 290, bytes.mid(290, 10)), headers)
                     .status,
                 200);
        QVERIFY(send("GET", page).body.contains("<progress max=\"100\" value=\"30\">"));
    }

    void linkCardTags()
    {
        const QString name = "Tom's \"best\" <cat> & dog.png";
        const auto id = share(name, SampleFiles::quarters(300, 200));
        auto page = send("GET", "/s/" + id).body;
        const QByteArray title = "Tom&#39;s &quot;best&quot; &lt;cat&gt; &amp; dog.png";
        const QByteArray url = server->baseUrl().toString().toUtf8() + "/s/" + id.toUtf8();
        for (const QByteArray& tag :
             QByteArrayList{"<meta property=\"og:title\" content=\"" + title + "\">",
                            "<meta name=\"twitter:title\" content=\"" + title + "\">",
                            " \u00B7 PNG image\">\n<meta property=\"og:url\"",
                            "<meta property=\"og:url\" content=\"" + url + "\">",
                            "<meta property=\"og:image\" content=\"" + url + "/thumbnail\">",
                            "<meta name=\"twitter:card\" content=\"summary_large_image\">"})
            QVERIFY2(page.contains(tag), tag.constData());
        QVERIFY(!page.contains("<cat>"));

        // No picture for what is not an image.
        const auto other = share("report.pdf", SampleFiles::pdf());
        auto document = send("GET", "/s/" + other).body;
        QVERIFY(document.contains("<meta property=\"og:title\" content=\"report.pdf\">"));
        QVERIFY(document.contains("<meta name=\"twitter:card\" content=\"summary\">"));
        QVERIFY(!document.contains("og:image"));
        QCOMPARE(send("GET", "/s/" + other + "/thumbnail").status, 404);
    }

    void cardPictureIsMadeOnce()
    {
        const auto id = share("wide.png", SampleFiles::quarters(2400, 1600));
        QCOMPARE(send("GET", "/s/" + id).status, 200); // the visit starts it
        auto first = send("GET", "/s/" + id + "/thumbnail");
        QCOMPARE(first.status, 200);
        QCOMPARE(first.header("Content-Type"), "image/jpeg");
        auto picture = QImage::fromData(first.body, "JPEG");
        QCOMPARE(picture.size(), QSize(1200, 800));
        QCOMPARE(picture.pixelColor(300, 200).rgb() & 0xF0F0F0,
                 SampleFiles::quarterColours()[0].rgb() & 0xF0F0F0);
        const auto made = blobFiles(".thumb.jpg");
        QCOMPARE(made.size(), 1);
        const auto madeAt = QFileInfo(made[0]).lastModified();

        // Later visits and requests use it as it is.
        QTest::qWait(1100);
        QCOMPARE(send("GET", "/s/" + id).status, 200);
        QVERIFY(send("GET", "/s/" + id + "/thumbnail").body == first.body);
        QCOMPARE(blobFiles(".thumb.jpg"), made);
        QCOMPARE(QFileInfo(made[0]).lastModified(), madeAt);

        // It goes with the share.
        QCOMPARE(send("DELETE", "/api/v1/shares/" + id, {}, write(id)).status, 204);
        QVERIFY(blobFiles(".thumb.jpg").isEmpty());
    }

    // 20,000 × 20,000 pixels (1.6 GB decoded) in a few kB: refused from its header, with
    // the server's memory untouched, and never tried again.
    void hugePictureIsRefused()
    {
        const auto bomb = SampleFiles::pngBomb(20000);
        QVERIFY(bomb.size() < 200 * 1024);
        const auto id = share("bomb.png", bomb);
        QCOMPARE(send("GET", "/s/" + id + "/thumbnail").status, 404);
        QVERIFY(server->log().contains("20000 × 20000 pixels"));
        QCOMPARE(blobFiles(".nothumb").size(), 1);
        QVERIFY(blobFiles(".thumb.jpg").isEmpty());
        auto page = send("GET", "/s/" + id);
        QCOMPARE(page.status, 200);
        QVERIFY(!page.body.contains("og:image"));
        QCOMPARE(send("GET", "/s/" + id + "/thumbnail").status, 404);
        QCOMPARE(server->log().count("20000 × 20000 pixels"), 1);

        QFile status(QStringLiteral("/proc/%1/status").arg(server->pid()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const auto peak =
            QRegularExpression("VmHWM:\\s+(\\d+) kB").match(status.readAll()).captured(1).toLongLong();
        QVERIFY2(peak > 0 && peak < 200 * 1024, qPrintable(QString::number(peak) + " kB"));
    }

    // Owners set an expiry date and a download limit with their write token; a service may
    // cap how far ahead.
    void expiryRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expiresAt"); // in the answer; "-" none
        QTest::addColumn<int>("maxDownloads");  // in the answer; 0 none

        const QStringList uncapped;
        const QStringList capped{"--max-expiry", "2d"};
        const QString tomorrow = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
        const QString nextWeek = QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::ISODate);
        const QString yesterday = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
        QTest::newRow("a date") << uncapped << ("{\"expiresAt\":\"" + tomorrow + "\"}").toUtf8() << 200
                                << tomorrow << 0;
        QTest::newRow("a download limit")
            << uncapped << QByteArray(R"({"maxDownloads":3})") << 200 << "-" << 3;
        QTest::newRow("both") << uncapped
                              << ("{\"expiresAt\":\"" + tomorrow + "\",\"maxDownloads\":1}").toUtf8() << 200
                              << tomorrow << 1;
        QTest::newRow("neither: never")
            << uncapped << QByteArray(R"({"expiresAt":null,"maxDownloads":null})") << 200 << "-" << 0;
        QTest::newRow("within the cap")
            << capped << ("{\"expiresAt\":\"" + tomorrow + "\"}").toUtf8() << 200 << tomorrow << 0;
        QTest::newRow("beyond the cap")
            << capped << ("{\"expiresAt\":\"" + nextWeek + "\"}").toUtf8() << 400 << "-" << 0;
        QTest::newRow("never, under a cap")
            << capped << QByteArray(R"({"maxDownloads":3})") << 400 << "-" << 0;
        QTest::newRow("a date passed")
            << uncapped << ("{\"expiresAt\":\"" + yesterday + "\"}").toUtf8() << 400 << "-" << 0;
        QTest::newRow("not a date") << uncapped << QByteArray(R"({"expiresAt":"next week"})") << 400 << "-"
                                    << 0;
        QTest::newRow("no downloads") << uncapped << QByteArray(R"({"maxDownloads":0})") << 400 << "-" << 0;
        QTest::newRow("downloads as text")
            << uncapped << QByteArray(R"({"maxDownloads":"3"})") << 400 << "-" << 0;
    }

    void expiryRequests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, expiresAt);
        QFETCH(int, maxDownloads);
        if (!arguments.isEmpty())
            QVERIFY(server->restart(arguments));
        const auto id = share("report.pdf", SampleFiles::pdf());
        const auto announced = send("GET", "/api/v1/shares/" + id).json().value("expiry").toObject();
        QCOMPARE(announced.contains("maxSeconds"), !arguments.isEmpty());
        QCOMPARE(send("PATCH", "/api/v1/shares/" + id, body).status, 401);
        auto answer = send("PATCH", "/api/v1/shares/" + id, body, write(id));
        QCOMPARE(answer.status, status);
        QList<QJsonObject> shares{send("GET", "/api/v1/shares/" + id).json()};
        if (status == 200)
            shares.append(answer.json());
        else
            QVERIFY(answer.json().value("error").isString());
        for (const auto& json : shares) {
            QCOMPARE(json.value("expiresAt").toString("-"), expiresAt);
            QCOMPARE(json.value("maxDownloads").toInt(), maxDownloads);
        }
    }

    // Past its limits a link answers 410 with a page saying so, its file is removed by
    // housekeeping, and its custom link says the same.
    void expiredLinksAreGone()
    {
        const auto counted = share("once.txt", "read me once");
        QCOMPARE(send("PATCH", "/api/v1/shares/" + counted, R"({"maxDownloads":1})", write(counted)).status,
                 200);
        QCOMPARE(
            send("POST", "/api/v1/shares/" + counted + "/alias", R"({"alias":"read-once"})", write(counted))
                .status,
            200);
        QCOMPARE(send("GET", "/s/" + counted + "/download").body, QByteArray("read me once"));
        const auto dated = share("dated.png", SampleFiles::quarters(20, 20));
        const QString soon = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate);
        QCOMPARE(send("PATCH", "/api/v1/shares/" + dated, ("{\"expiresAt\":\"" + soon + "\"}").toUtf8(),
                      write(dated))
                     .status,
                 200);
        QCOMPARE(send("GET", "/s/" + dated).status, 200);
        // The hour passes, as the clock would have it.
        QProcess sqlite;
        sqlite.start("sqlite3", {server->dataDir() + "/velloq.sqlite3",
                                 "UPDATE share_limits SET expires_at = expires_at - 3600 WHERE share_id = '" +
                                     dated + "'"});
        QVERIFY(sqlite.waitForFinished(10000));
        QCOMPARE(sqlite.exitCode(), 0);

        for (const QString& path :
             QStringList{"/s/" + counted, "/read-once", "/s/" + counted + "/download", "/s/" + dated,
                         "/s/" + dated + "/preview", "/s/" + dated + "/download"}) {
            auto gone = send("GET", path);
            QCOMPARE(gone.status, 410);
            QVERIFY2(gone.body.contains("This link has expired"), qPrintable(path));
        }
        QCOMPARE(send("GET", "/api/v1/shares/" + counted).status, 404);
        // The owner cannot bring it back.
        QCOMPARE(send("POST", "/api/v1/shares/" + counted + "/retry", {}, write(counted)).status, 200);
        QCOMPARE(send("GET", "/s/" + counted).status, 410);

        QVERIFY(server->restart()); // housekeeping runs at start
        QVERIFY(server->log().contains("removed 2 expired share"));
        QCOMPARE(blobFiles("").size(), 0);
        QCOMPARE(send("GET", "/s/" + dated).status, 410);
    }
};

QTEST_GUILESS_MAIN(LinkPageServerTest)
#include "LinkPageServerTest.moc"
