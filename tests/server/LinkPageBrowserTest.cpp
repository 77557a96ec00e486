// Link pages in a real browser: headless Chromium opens the page of a picture, a PDF and a
// text file, light and dark, and its screenshots show what people see. With
// VELLOQ_SCREENSHOT_DIR set they are kept there (scripts/screenshots: docs/screenshots).
#include "support/HttpAnswer.h"
#include "support/SampleFiles.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Pixels of `image` within `tolerance` of `colour` in every channel.
int pixelsLike(const QImage& image, const QColor& colour, int tolerance = 10)
{
    // A pixel counts only when all three channels are within the limit, ends included: for a red
    // of 200 and tolerance 10, 190 to 210 passes. Alpha is ignored. The whole condition is a bool,
    // so it adds 1 or 0.
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            found += std::abs(c.red() - colour.red()) <= tolerance &&
                     std::abs(c.green() - colour.green()) <= tolerance &&
                     std::abs(c.blue() - colour.blue()) <= tolerance;
        }
    return found;
}

} // namespace

// Chromium and the server are set up once for all tests, and each test uploads shares of its own,
// so the statistics of one share are untouched by the other test's pages. Screenshots go through a
// temporary folder that vanishes with this object.
class LinkPageBrowserTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    ServerClient client;
    QString chromium;
    QTemporaryDir shots;

    // Reserves a share of exactly the size of `bytes`, then sends them all as one chunk at offset
    // 0, using the id and write token from the first answer. Gives the share's id, or an empty
    // string when the chunk is not answered with 200, so callers check it before opening a page.
    QString share(const QString& name, const QByteArray& bytes)
    {
        auto reserved = client
                            .send(server->baseUrl(), "POST", "/api/v1/shares",
                                  QJsonDocument(QJsonObject{{"name", name}, {"size", bytes.size()}})
                                      .toJson(QJsonDocument::Compact),
                                  {{"Content-Type", "application/json"}})
                            .json();
        const auto id = reserved.value("id").toString();
        // The boundary is written twice, in the form and in the Content-Type header, and the two
        // must stay equal for the server to find the parts.
        auto chunk =
            client.send(server->baseUrl(), "POST", "/api/v1/shares/" + id + "/chunk",
                        ServerClient::chunkForm("b0und", 0, bytes),
                        {{"Authorization", "Bearer " + reserved.value("writeToken").toString().toUtf8()},
                         {"Content-Type", "multipart/form-data; boundary=b0und"}});
        return chunk.status == 200 ? id : QString();
    }

    // Chromium's picture of `path`, saved as `name`.png (and kept when asked).
    QImage screenshot(const QString& path, const QString& name, bool dark, QSize window = {1000, 760})
    {
        // A new profile for each call keeps cache and cookies of one page visit out of the next.
        // It is declared before the process, so it is deleted after it.
        QTemporaryDir profile;
        const QString file = shots.filePath(name + ".png");
        QStringList arguments{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                              "--no-first-run", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                              "--user-data-dir=" + profile.path(),
                              QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height()),
                              // Time for a document viewer to draw its page.
                              "--virtual-time-budget=4000", "--screenshot=" + file};
        if (dark)
            arguments.append("--force-dark-mode");
        arguments.append(server->baseUrl().toString() + path);
        QProcess browser;
        // Chromium reports its troubles on standard error; merged, they are part of what readAll()
        // gives the warning below.
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(chromium, arguments);
        // False after 90 seconds, but also when the program could not be started. The second wait
        // lets the killed process end before its QProcess is destroyed.
        if (!browser.waitForFinished(90000)) {
            browser.kill();
            browser.waitForFinished();
        }
        // Success is judged by the file alone, not by the exit code: a missing or unreadable
        // picture gives a null image, which callers must check.
        QImage image(file);
        if (image.isNull())
            qWarning() << "chromium gave no screenshot:" << browser.readAll().right(2000);
        if (auto keep = qEnvironmentVariable("VELLOQ_SCREENSHOT_DIR"); !keep.isEmpty() && !image.isNull()) {
            // QFile::copy does not overwrite, so an earlier picture of that name has to go first.
            // A null image never gets here and leaves the earlier one in place.
            QFile::remove(keep + "/" + name + ".png");
            QFile::copy(file, keep + "/" + name + ".png");
        }
        return image;
    }

    static int brightness(const QImage& image, QPoint at) { return qGray(image.pixel(at)); }

private slots:
    void initTestCase()
    {
        // Looked up before the server starts: a skip here skips every test, and cleanupTestCase
        // then finds no server to stop.
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            QSKIP("Chromium is not installed (Debian package chromium); the link pages were not opened in a "
                  "browser.");
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->log()));
    }

    void cleanupTestCase()
    {
        if (server && server->isRunning())
            QVERIFY2(server->stop(), qPrintable(server->log()));
    }

    // The picture itself is on the page: each of its four colours fills a good part of the
    // screenshot, in both schemes, on a desktop and on a phone. The page's one visit is its
    // one view; the browser's request for the picture adds none, nor a download.
    void pictureShowsOnThePage()
    {
        const auto id = share("Holiday by the sea.png", SampleFiles::quarters(800, 500));
        QVERIFY(!id.isEmpty());
        struct Shot
        {
            const char* name;
            bool dark;
            QSize window;
        };
        const Shot all[] = {{"LinkPage-image", false, {1000, 760}},
                            {"LinkPage-image-dark", true, {1000, 760}},
                            {"LinkPage-image-phone", false, {390, 844}}};
        for (const auto& shot : all) {
            auto image = screenshot("/s/" + id, shot.name, shot.dark, shot.window);
            QVERIFY2(!image.isNull(), shot.name);
            // The phone window needs a lower bar: 800 by 500 scaled to 390 wide is about 390 by
            // 243, some 23,700 pixels for each colour if they share it evenly.
            const int quarter = shot.window.width() < 500 ? 5000 : 20000;
            for (const auto& colour : SampleFiles::quarterColours())
                QVERIFY2(pixelsLike(image, colour) > quarter,
                         qPrintable(QString("%1: %2 has %3 pixels")
                                        .arg(shot.name, colour.name())
                                        .arg(pixelsLike(image, colour))));
            // The page's own background follows the scheme.
            QCOMPARE(brightness(image, {2, 2}) < 80, shot.dark);
        }
        // Read after the loop, when each entry of `all` has opened the page once; another entry
        // there changes the expected 3.
        auto stats =
            client.send(server->baseUrl(), "GET", "/api/v1/shares/" + id).json().value("stats").toObject();
        QCOMPARE(stats.value("views").toInteger(), 3);
        QCOMPARE(stats.value("downloads").toInteger(), 0);
    }

    // Asserts that each page yields a screenshot whose corner follows the scheme; what the
    // document and the text look like is not compared.
    void documentAndTextPages()
    {
        const auto pdf = share("Quarterly report.pdf", SampleFiles::pdf());
        // The text carries angle brackets and an ampersand, which HTML would treat as markup
        // unless escaped.
        QByteArray code = "// A small program, shown as it is.\n#include <stdio.h>\n\nint main(void)\n{\n"
                          "    for (int i = 0; i < 3; ++i)\n        printf(\"%d <tag> & more\\n\", i);\n"
                          "    return 0;\n}\n";
        const auto text = share("hello.c", code);
        QVERIFY(!pdf.isEmpty() && !text.isEmpty());
        for (bool dark : {false, true}) {
            // Keeps the light and dark pictures apart, as in LinkPage-pdf.png and
            // LinkPage-pdf-dark.png.
            const QString suffix = dark ? "-dark" : "";
            auto document = screenshot("/s/" + pdf, "LinkPage-pdf" + suffix, dark);
            QVERIFY(!document.isNull());
            QCOMPARE(brightness(document, {2, 2}) < 80, dark);
            auto source = screenshot("/s/" + text, "LinkPage-text" + suffix, dark);
            QVERIFY(!source.isNull());
            QCOMPARE(brightness(source, {2, 2}) < 80, dark);
        }
    }
};

// QImage works without a GUI application, so the test itself needs no display.
QTEST_GUILESS_MAIN(LinkPageBrowserTest)
#include "LinkPageBrowserTest.moc"
