/*
 * Checks the pasteboard in both directions against xclip, which acts as the other application. The
 * parsing test hands QMimeData straight to Pasteboard::fileUrls(), while the others go through the
 * real clipboard: offer() puts foreign data there and xclip() reads back what this process offers.
 * They need an X display and the xclip program. All of them share the one system clipboard, so
 * each test first sets the content it checks.
 */
#include "platform/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs xclip while our event loop keeps answering selection requests: a blocking wait
// would deadlock whenever we own the clipboard.
QByteArray xclip(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    // xclip uses the primary selection unless told otherwise.
    process.start(u"xclip"_s, QStringList{u"-selection"_s, u"clipboard"_s} + arguments);
    // Failures come back as text, so the caller's comparison fails and shows the reason.
    if (!process.waitForStarted())
        return "xclip did not start";
    process.write(input);
    // With -i, xclip reads until end of input, so it would wait forever if the channel stayed
    // open.
    process.closeWriteChannel();
    QSignalSpy finished(&process, &QProcess::finished);
    // The state is checked first because the process may have ended before the spy was connected,
    // and that signal would never come again.
    if (process.state() != QProcess::NotRunning && !finished.wait(20000))
        return "xclip did not finish";
    return process.readAllStandardOutput();
}

// Offers `bytes` as `type` from xclip, which keeps serving them in the background.
void offer(const QString& type, const QByteArray& bytes)
{
    xclip({u"-t"_s, type, u"-i"_s}, bytes);
    // The backgrounded xclip owns the selection once it serves these very bytes.
    QTRY_COMPARE(xclip({u"-o"_s, u"-t"_s, type}), bytes);
    // Qt learns that it lost the selection from an X event. Until that is handled, a read could
    // still return this process's own earlier data.
    QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
}

} // namespace

class PasteboardTest : public QObject
{
    Q_OBJECT

private slots:
    void fileUrlsParse_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QString a = u"file:///home/user/a%20b%20%C3%BC.txt"_s;
        const QString b = u"file:///tmp/b"_s;
        QTest::newRow("uri-list CRLF")
            << u"text/uri-list"_s << (a + "\r\n" + b + "\r\n").toUtf8() << QStringList{a, b};
        QTest::newRow("uri-list LF") << u"text/uri-list"_s << (a + "\n" + b).toUtf8() << QStringList{a, b};
        // The closing NUL must not become part of the last URL.
        QTest::newRow("uri-list NUL end") << u"text/uri-list"_s << (a.toUtf8() + '\0') << QStringList{a};
        QTest::newRow("uri-list comments")
            << u"text/uri-list"_s << ("# from a test\r\n" + a).toUtf8() << QStringList{a};
        // Of the three URLs only b is kept: the first file URL names another host and the second
        // is a web address.
        QTest::newRow("uri-list remote and web dropped")
            << u"text/uri-list"_s << (u"file://server/share/x\r\nhttps://velloq.test/x\r\n"_s + b).toUtf8()
            << QStringList{b};
        // The host localhost means this machine, so the URL is kept, with its spelling unchanged.
        QTest::newRow("localhost host")
            << u"text/uri-list"_s << "file://localhost/tmp/b"_ba << QStringList{u"file://localhost/tmp/b"_s};
        // The first line of this format is the verb, copy or cut, and must not be taken for a
        // file.
        QTest::newRow("gnome copy") << u"x-special/gnome-copied-files"_s << ("copy\n" + a + "\n" + b).toUtf8()
                                    << QStringList{a, b};
        QTest::newRow("gnome cut") << u"x-special/gnome-copied-files"_s << ("cut\n" + b).toUtf8()
                                   << QStringList{b};
        QTest::newRow("mate copy") << u"x-special/mate-copied-files"_s << ("copy\n" + a).toUtf8()
                                   << QStringList{a};
        // This format alternates a URL line with a title line, so lines one and three are files
        // and the titles "a b ü.txt" and "b" must be skipped. size() counts 16-bit units, hence
        // twice as many bytes.
        const QString moz = a + u"\na b ü.txt\n"_s + b + u"\nb"_s;
        QTest::newRow("moz-url UTF-16")
            << u"text/x-moz-url"_s << QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2)
            << QStringList{a, b};
        QTest::newRow("a path as text is no file") << u"text/plain"_s << "/tmp/b"_ba << QStringList{};
    }

    void fileUrlsParse()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QMimeData data;
        data.setData(type, bytes);
        QStringList found;
        // Fully encoded, so that %20 and %C3%BC compare as they were written; the default form
        // would decode the space.
        for (const QUrl& url : Pasteboard::fileUrls(data))
            found.append(url.toString(QUrl::FullyEncoded));
        QCOMPARE(found, expected);
    }

    void textToOtherApplications()
    {
        ClipboardPasteboard pasteboard;
        const QString link = u"https://velloq.test/s/ä b"_s;
        QVERIFY(pasteboard.setString(link));
        // The nested event loop inside xclip() lets this process answer the request for its own
        // text.
        QCOMPARE(QString::fromUtf8(xclip({u"-o"_s})), link);
        QCOMPARE(pasteboard.string(), link);
    }

    void textFromOtherApplications()
    {
        ClipboardPasteboard pasteboard;
        offer(u"UTF8_STRING"_s, u"from xclip ✓"_s.toUtf8());
        QCOMPARE(pasteboard.string(), u"from xclip ✓"_s);
        QVERIFY(pasteboard.fileUrls().isEmpty());
        // The callback receives the offered types and returns them unchanged, so the test filters
        // nothing out.
        const QList<PasteboardItem> items =
            pasteboard.items([](const QStringList& offered) { return offered; });
        QCOMPARE(items.size(), 1);
        // The text was offered as UTF8_STRING, an X11 name, and must appear under its MIME type.
        QVERIFY(items[0].types().contains(u"text/plain"_s));
    }

    void fileUrlsFromFileManagers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Nautilus, Thunar")
            << u"x-special/gnome-copied-files"_s << "copy\nfile:///tmp/a%20b%20%C3%BC.txt"_ba;
        QTest::newRow("Caja") << u"x-special/mate-copied-files"_s
                              << "copy\nfile:///tmp/a%20b%20%C3%BC.txt"_ba;
        // The length is given because the text would otherwise end before the NUL: 30 characters
        // and the NUL make 31 bytes.
        QTest::newRow("PCManFM") << u"text/uri-list"_s << QByteArray("file:///tmp/a%20b%20%C3%BC.txt\0", 31);
        QTest::newRow("Dolphin") << u"text/uri-list"_s << "file:///tmp/a%20b%20%C3%BC.txt\r\n"_ba;
    }

    void fileUrlsFromFileManagers()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        ClipboardPasteboard pasteboard;
        offer(type, bytes);
        // All rows spell the same file, so one decoded path serves as the expected value for each.
        QCOMPARE(pasteboard.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(u"/tmp/a b ü.txt"_s)});
    }

    void fileUrlsToFileManagers()
    {
        ClipboardPasteboard pasteboard;
        // Another application took the clipboard after our last X event: the write must
        // still succeed.
        offer(u"UTF8_STRING"_s, "someone else's");
        const QList<QUrl> urls{QUrl::fromLocalFile(u"/tmp/a b.txt"_s), QUrl::fromLocalFile(u"/tmp/c"_s)};
        QVERIFY(pasteboard.writeFileUrls(urls));
        // TARGETS is the X11 request for the list of types the owner offers.
        const QByteArray targets = xclip({u"-o"_s, u"-t"_s, u"TARGETS"_s});
        QVERIFY2(targets.contains("text/uri-list"), targets);
        QCOMPARE(xclip({u"-o"_s, u"-t"_s, u"x-special/gnome-copied-files"_s}),
                 "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c"_ba);
        const QByteArray list = xclip({u"-o"_s, u"-t"_s, u"text/uri-list"_s});
        // Only the start is compared, so a line end after the last URL is allowed but not
        // required.
        QVERIFY2(list.startsWith("file:///tmp/a%20b.txt\r\nfile:///tmp/c"), list);
        QCOMPARE(pasteboard.fileUrls(), urls);
    }

    void itemsMergeFirstWins()
    {
        ClipboardPasteboard pasteboard;
        PasteboardItem first;
        first.setData(u"text/html"_s, "<b>one</b>");
        first.setData(u"image/png"_s, "\x89PNG-one");
        PasteboardItem second;
        second.setData(u"image/png"_s, "\x89PNG-two");
        second.setData(u"application/pdf"_s, "%PDF-1.4");
        // The clipboard holds one set of types, so the two items are merged. Both have image/png
        // and the first one's bytes must win, while application/pdf, which only the second has,
        // must survive.
        QVERIFY(pasteboard.writeItems({first, second}));
        QCOMPARE(xclip({u"-o"_s, u"-t"_s, u"image/png"_s}), "\x89PNG-one"_ba);
        QCOMPARE(xclip({u"-o"_s, u"-t"_s, u"application/pdf"_s}), "%PDF-1.4"_ba);
        QCOMPARE(xclip({u"-o"_s, u"-t"_s, u"text/html"_s}), "<b>one</b>"_ba);
    }
};

// The clipboard needs a GUI application object, so the guiless main would not do.
QTEST_MAIN(PasteboardTest)
#include "PasteboardTest.moc"
