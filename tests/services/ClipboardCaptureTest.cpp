/*
 * Drives clipboard capture from a pasteboard to a ClipboardPayload and checks what comes out: the
 * kind, the parts, the sources behind them and the byte stream that read() serves. Most tests fill
 * a MemoryPasteboard, run it through captured(), which waits for the coroutine, and compare the
 * result with parts built by part() or with the short strings from types(). initTestCase() has to
 * run first, because it moves the temporary folder to a place whose contents missingFileFails()
 * later expects to be empty. The last two tests put data on the real X clipboard with xclip and
 * capture it through ClipboardPasteboard.
 */
#include "services/Clipboard.h"
#include "services/ClipboardPayload.h"

#include "core/APIError.h"
#include "core/FileError.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Passing {} as the type leaves it unset, which is how a plain file looks; pasteboard parts and
// folders carry a type. The item is the index of the pasteboard item or file the part came from.
MessagePart part(std::optional<QString> type, qint64 item, qint64 size, std::optional<QString> name = {})
{
    MessagePart p;
    p.name = std::move(name);
    p.type = std::move(type);
    p.item = item;
    p.size = size;
    return p;
}

// Representations are added in the order written, and the tests rely on that order. A QByteArray
// made from a bare literal ends at the first NUL, so data with NULs inside needs an explicit
// length.
PasteboardItem item(std::initializer_list<std::pair<QString, QByteArray>> representations)
{
    PasteboardItem result;
    for (const auto& [type, bytes] : representations)
        result.setData(type, bytes);
    return result;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The single blue pixel sits left of the centre, so a picture mirrored sideways or with red and
// blue swapped no longer compares equal. RGB32 is the format the decoded pictures are converted to
// before a comparison.
QImage sampleImage()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixel(1, 1, qRgb(0, 0, 255));
    return image;
}

// The file is flushed and closed when the QFile goes out of scope, so its bytes are on disk once
// this returns. A failed QVERIFY marks the test as failed but by default leaves this helper only,
// not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A null error means the payload is valid; otherwise the payload is still the default one and must
// not be used.
struct Outcome
{
    ClipboardPayload payload;
    std::exception_ptr error;
};

// QCoro::waitFor never returns when the task throws: catch inside.
QCoro::Task<Outcome> caught(const Pasteboard& pasteboard)
{
    Outcome outcome;
    try {
        // The coroutine holds the pasteboard by reference, so the pasteboard has to outlive the
        // task. That holds in captured(), which blocks until the task is done.
        outcome.payload = co_await Clipboard::capture(pasteboard);
    } catch (...) {
        // The exception pointer keeps the exception alive after this handler with its real type,
        // so a test can still catch FileError after captured() throws it again.
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs a capture to its end, serving the event loop while the archive is made.
ClipboardPayload captured(const Pasteboard& pasteboard)
{
    const Outcome outcome = QCoro::waitFor(caught(pasteboard));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return outcome.payload;
}

// An empty string means the capture succeeded. Exceptions that do not derive from Error pass
// through to the caller.
QString captureError(const Pasteboard& pasteboard)
{
    try {
        captured(pasteboard);
    } catch (const Error& error) {
        return error.description();
    }
    return {};
}

// Writes each part as type@item, so one list comparison checks types, order and item numbers
// together. A PNG from the first item gives "public.png@0"; a part without a type would give
// "-@0".
QStringList types(const ClipboardPayload& payload)
{
    QStringList result;
    for (const MessagePart& p : payload.parts)
        result.append(p.type.value_or(u"-"_s) + u'@' + QString::number(p.item));
    return result;
}

} // namespace

// Qt Test calls initTestCase() before the other slots and runs those in the order declared here. A
// slot ending in _data fills the table for the test of the same name.
class ClipboardCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void summary_data();
    void summary();
    void pasteboardTypes_data();
    void pasteboardTypes();
    void pasteboardBytesAndText();
    void imagesBecomePng_data();
    void imagesBecomePng();
    void onlyNeededTypesAreFetched();
    void emptyClipboardFails();
    void filesWinOverText();
    void firstHundredFiles();
    void folderBecomesArchive();
    void missingFileFails();
    void readSpansParts();
    void truncatedFileFails();
    void realClipboard_data();
    void realClipboard();
    void realClipboardFiles();

private:
    // Lives as long as the test object and is deleted with it. It was created before TMPDIR
    // changed, so it lies outside the folder that the tests see as temporary.
    QTemporaryDir m_temp;
};

void ClipboardCaptureTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Archives land in the temporary folder: keep them where this test can see them all.
    QVERIFY(QDir().mkpath(m_temp.filePath(u"tmp"_s)));
    // QDir::tempPath() reads TMPDIR on Unix, so this must come before the first capture. A
    // QTemporaryDir made without a template also lands here from now on and removes itself at the
    // end of its test.
    qputenv("TMPDIR", QFile::encodeName(m_temp.filePath(u"tmp"_s)));
}

// The mixed rows fix a ranking: video before image, image before PDF, PDF before link. Each of
// them lists the winning part last, so an implementation that describes the first part it finds
// would not pass.
void ClipboardCaptureTest::summary_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<MessagePart>>("parts");
    QTest::addColumn<QString>("expected");

    const QString text = u"public.utf8-plain-text"_s;
    QTest::newRow("one named file") << u"files"_s << QList{part({}, 0, 3, u"report.pdf"_s)}
                                    << u"report.pdf"_s;
    // Without a name to show, a single file falls back to the count, in the singular.
    QTest::newRow("one unnamed file") << u"files"_s << QList{part({}, 0, 3)} << u"1 file"_s;
    // A folder counts as a file here, so two files and a folder make "3 files".
    QTest::newRow("three files") << u"files"_s
                                 << QList{part({}, 0, 1, u"a"_s), part({}, 1, 1, u"b"_s),
                                          part(u"public.folder"_s, 2, 1, u"c"_s)}
                                 << u"3 files"_s;
    QTest::newRow("no files") << u"files"_s << QList<MessagePart>{} << u"0 files"_s;
    QTest::newRow("text") << u"pasteboard"_s << QList{part(text, 0, 1)} << u"text"_s;
    QTest::newRow("text and png") << u"pasteboard"_s << QList{part(text, 0, 1), part(u"public.png"_s, 0, 1)}
                                  << u"an image"_s;
    QTest::newRow("video beats image")
        << u"pasteboard"_s << QList{part(u"public.jpeg"_s, 0, 1), part(u"public.mpeg-4"_s, 1, 1)}
        << u"a video"_s;
    QTest::newRow("quicktime") << u"pasteboard"_s << QList{part(u"com.apple.quicktime-movie"_s, 0, 1)}
                               << u"a video"_s;
    QTest::newRow("image beats pdf") << u"pasteboard"_s
                                     << QList{part(u"com.adobe.pdf"_s, 0, 1), part(u"public.heic"_s, 0, 1)}
                                     << u"an image"_s;
    QTest::newRow("pdf beats link") << u"pasteboard"_s
                                    << QList{part(u"public.url"_s, 0, 1), part(u"com.adobe.pdf"_s, 0, 1)}
                                    << u"a PDF"_s;
    QTest::newRow("link") << u"pasteboard"_s << QList{part(u"public.url"_s, 0, 1)} << u"a link"_s;
    QTest::newRow("gif") << u"pasteboard"_s << QList{part(u"com.compuserve.gif"_s, 0, 1)} << u"an image"_s;
    // The name x.png does not make this an image: outside the files kind the type decides, and
    // with no known type the answer falls back to "text".
    QTest::newRow("untyped parts ignored") << u"other"_s << QList{part({}, 0, 1, u"x.png"_s)} << u"text"_s;
}

void ClipboardCaptureTest::summary()
{
    QFETCH(QString, kind);
    QFETCH(QList<MessagePart>, parts);
    QFETCH(QString, expected);
    QCOMPARE(Clipboard::summary(kind, parts), expected);
}

// Expected values use the type@item form of types(). Several pictures here are stubs that no
// decoder would accept, such as a PNG of four bytes, so these rows also show that such a PNG is
// passed on without being decoded.
void ClipboardCaptureTest::pasteboardTypes_data()
{
    QTest::addColumn<QList<PasteboardItem>>("items");
    QTest::addColumn<QStringList>("expected");

    const QByteArray rtf = "{\\rtf1\\ansi hi}";
    // Parts follow the order in which the item offers its types, with no ranking of their own. The
    // second item's text is kept as a separate part with item number 1.
    QTest::newRow("text, rtf, html keep the item's order")
        << QList{item({{u"text/html"_s, "<b>hi</b>"}, {u"text/plain"_s, "hi"}, {u"text/rtf"_s, rtf}}),
                 item({{u"text/plain"_s, "second"}})}
        << QStringList{u"public.html@0"_s, u"public.utf8-plain-text@0"_s, u"public.rtf@0"_s,
                       u"public.utf8-plain-text@1"_s};
    // Both text/richtext and text/rtf map to public.rtf, and the item still yields one part of
    // that type.
    QTest::newRow("LibreOffice: richtext holding RTF, one part")
        << QList{item(
               {{u"text/plain;charset=utf-8"_s, "hi"}, {u"text/richtext"_s, rtf}, {u"text/rtf"_s, rtf}})}
        << QStringList{u"public.utf8-plain-text@0"_s, u"public.rtf@0"_s};
    // The MIME type text/richtext also names an older markup that is not RTF, so the bytes decide
    // whether the part is sent.
    QTest::newRow("richtext that is not RTF is not sent")
        << QList{item({{u"text/plain"_s, "hi"}, {u"text/richtext"_s, "plain words"}})}
        << QStringList{u"public.utf8-plain-text@0"_s};
    // The TIFF comes first in the item, yet the PNG is chosen, so the order of offering does not
    // decide between pictures.
    QTest::newRow("PNG and TIFF send the PNG only")
        << QList{item({{u"image/tiff"_s, "II*"}, {u"image/png"_s, "\x89PNG"}})}
        << QStringList{u"public.png@0"_s};
    QTest::newRow("PNG and JPEG send the PNG only")
        << QList{item({{u"image/jpeg"_s, "j"}, {u"image/png"_s, "\x89PNG"}})}
        << QStringList{u"public.png@0"_s};
    QTest::newRow("Chromium copy image")
        << QList{item({{u"text/x-moz-url"_s, QByteArray("h\0t\0t\0p\0:\0/\0/\0a\0.\0b\0/\0", 22)},
                       {u"chromium/x-source-url"_s, "x"},
                       {u"image/png"_s, "\x89PNG"},
                       {u"text/html"_s, "<img>"}})}
        << QStringList{u"public.url@0"_s, u"public.png@0"_s, u"public.html@0"_s};
    // One representation gives two parts here, so there can be more parts than offered types. The
    // link follows the text it was made from.
    QTest::newRow("a web address copied as text is also a link")
        << QList{item({{u"text/plain"_s, "https://example.org/a?b=c"}})}
        << QStringList{u"public.utf8-plain-text@0"_s, u"public.url@0"_s};
    // The whole text has to be an address; one inside a sentence does not count.
    QTest::newRow("words are not a link") << QList{item({{u"text/plain"_s, "see https://example.org"}})}
                                          << QStringList{u"public.utf8-plain-text@0"_s};
    // Seven types go in and six parts come out, because the private type has no mapping. With no
    // PNG in the item, the JPEG, GIF and HEIC are all kept side by side.
    QTest::newRow("other types") << QList{item({{u"application/pdf"_s, "%PDF"},
                                                {u"image/jpeg"_s, "j"},
                                                {u"image/gif"_s, "g"},
                                                {u"image/heic"_s, "h"},
                                                {u"video/mp4"_s, "m"},
                                                {u"video/quicktime"_s, "q"},
                                                {u"application/x-private"_s, "p"}})}
                                 << QStringList{u"com.adobe.pdf@0"_s,      u"public.jpeg@0"_s,
                                                u"com.compuserve.gif@0"_s, u"public.heic@0"_s,
                                                u"public.mpeg-4@0"_s,      u"com.apple.quicktime-movie@0"_s};
}

void ClipboardCaptureTest::pasteboardTypes()
{
    QFETCH(QList<PasteboardItem>, items);
    QFETCH(QStringList, expected);
    MemoryPasteboard pasteboard;
    pasteboard.content = items;
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.kind, u"pasteboard"_s);
    QCOMPARE(types(payload), expected);
    // The two lists run in parallel: sources[i] holds the bytes or the file behind parts[i], so a
    // part without a source would break read().
    QCOMPARE(payload.sources.size(), payload.parts.size());
    // Nothing here came from a file, so there are no original URLs to report and no archive to
    // delete.
    QVERIFY(payload.originals.isEmpty());
    QVERIFY(payload.temporary.isEmpty());
}

// Sizes are counted in UTF-8 bytes, not characters: "héllo" has 5 characters but 6 bytes. With the
// 9 bytes of RTF the payload is 15 bytes long, and asking read() for 1000 returns just those 15.
void ClipboardCaptureTest::pasteboardBytesAndText()
{
    MemoryPasteboard pasteboard;
    const QByteArray rtf = "{\\rtf1 x}";
    pasteboard.content = {item({{u"text/plain"_s, "héllo"}, {u"text/rtf"_s, rtf}})};
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.text, u"héllo"_s);
    QCOMPARE(payload.parts[0].size, QByteArray("héllo").size());
    QCOMPARE(payload.parts[1].size, rtf.size());
    QCOMPARE(payload.size(), QByteArray("héllo").size() + rtf.size());
    QCOMPARE(payload.read(0, 1000), QByteArray("héllo") + rtf);
}

// Qt writes BMP by itself, while TIFF and WebP come from its additional image format plugins, so
// those two rows need the plugins installed.
void ClipboardCaptureTest::imagesBecomePng_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("TIFF") << u"image/tiff"_s << QByteArray("TIFF");
    QTest::newRow("BMP") << u"image/bmp"_s << QByteArray("BMP");
    QTest::newRow("WebP") << u"image/webp"_s << QByteArray("WEBP");
}

void ClipboardCaptureTest::imagesBecomePng()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, format);
    // Lossless, so the picture compares exactly.
    writer.setQuality(100);
    QVERIFY(writer.write(sampleImage()));
    QVERIFY2(!bytes.isEmpty(), "no image writer for the format");
    MemoryPasteboard pasteboard;
    pasteboard.content = {item({{type, bytes}})};
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(types(payload), QStringList{u"public.png@0"_s});
    const QByteArray png = payload.read(0, payload.size());
    QVERIFY(png.startsWith("\x89PNG"));
    // QImage equality also compares the pixel format, so the decoded PNG is brought to RGB32, the
    // format of the sample, first.
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), sampleImage());

    // A picture that does not decode gives nothing to send.
    pasteboard.content = {item({{type, "not a picture"}})};
    // The undecodable picture is dropped without an error of its own. As it was the sole content,
    // the capture ends like one of an empty clipboard.
    QCOMPARE(captureError(pasteboard), u"The clipboard is empty, or holds content Velloq cannot send."_s);
}

// An office suite offers a dozen types, some made only when asked for: only the
// ones that will be sent are fetched, and one picture is fetched once.
void ClipboardCaptureTest::onlyNeededTypesAreFetched()
{
    MemoryPasteboard pasteboard;
    pasteboard.content = {item({{u"application/x-openoffice-embed-source-xml"_s, "huge"},
                                {u"text/plain;charset=utf-8"_s, "hi"},
                                {u"image/bmp"_s, "b"},
                                {u"image/png"_s, "\x89PNG"},
                                {u"image/jpeg"_s, "j"},
                                {u"application/x-qt-image"_s, "q"},
                                {u"text/html"_s, "<b>hi</b>"}})};
    const ClipboardPayload payload = captured(pasteboard);
    // The pasteboard records which types had their data read, in order. Of seven offered, three
    // are read: the choice of PNG over BMP and JPEG is made from the list of types, before any
    // picture is fetched.
    QCOMPARE(pasteboard.fetched,
             (QStringList{u"text/plain;charset=utf-8"_s, u"image/png"_s, u"text/html"_s}));
    QCOMPARE(types(payload),
             (QStringList{u"public.utf8-plain-text@0"_s, u"public.png@0"_s, u"public.html@0"_s}));
}

void ClipboardCaptureTest::emptyClipboardFails()
{
    MemoryPasteboard pasteboard;
    QCOMPARE(captureError(pasteboard), u"The clipboard is empty, or holds content Velloq cannot send."_s);
    // An item exists this time, but its one type has no mapping, so no part remains and the
    // message is the same as for no items at all.
    pasteboard.content = {item({{u"application/x-private"_s, "p"}})};
    QCOMPARE(captureError(pasteboard), u"The clipboard is empty, or holds content Velloq cannot send."_s);
}

void ClipboardCaptureTest::filesWinOverText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes: a.txt"_s);
    writeFile(path, "12345");
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.writeFileUrls({QUrl::fromLocalFile(path)}));
    // The HTML joins the same item as the file URL, so the capture has to choose between the two.
    // The parts below show that the file wins and the HTML leaves no trace.
    pasteboard.content[0].setData(u"text/html"_s, "<b>ignored</b>");
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.kind, u"files"_s);
    // A plain file has no type, its name is kept with the space and colon, and its size is the 5
    // bytes on disk.
    QCOMPARE(payload.parts, QList{part({}, 0, 5, u"notes: a.txt"_s)});
    QCOMPARE(payload.originals, QList{QUrl::fromLocalFile(path)});
    QCOMPARE(payload.text, std::nullopt);
    // The arguments are offset and length: 3 bytes from offset 1 of "12345" are "234".
    QCOMPARE(payload.read(1, 3), QByteArray("234"));
}

void ClipboardCaptureTest::firstHundredFiles()
{
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < 150; ++i) {
        const QString path = dir.filePath(u"f%1"_s.arg(i));
        // Sizes run from 0 to 6 bytes, and every seventh file, starting with f0, is empty. Empty
        // files still get a part, or the count of 100 below would not be reached by f99.
        writeFile(path, QByteArray(i % 7, 'x'));
        urls.append(QUrl::fromLocalFile(path));
    }
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.writeFileUrls(urls));
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.parts.size(), 100);
    // The limit applies to the original URLs as well, so they stay in step with the parts: files 0
    // to 99 are kept and 100 to 149 are left out.
    QCOMPARE(payload.originals, urls.mid(0, 100));
    // The last file kept has 99 % 7 = 1 byte, which ties name, size and item number to the same
    // file.
    QCOMPARE(payload.parts[99], part({}, 99, 99 % 7, u"f99"_s));
}

void ClipboardCaptureTest::folderBecomesArchive()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"Project/src"_s));
    writeFile(dir.filePath(u"Project/src/main.c"_s), "int main;");
    writeFile(dir.filePath(u"loose.txt"_s), "loose");
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.writeFileUrls({QUrl::fromLocalFile(dir.filePath(u"loose.txt"_s)),
                                      QUrl::fromLocalFile(dir.filePath(u"Project"_s))}));

    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.kind, u"files"_s);
    QCOMPARE(payload.parts.size(), 2);
    QCOMPARE(payload.parts[0], part({}, 0, 5, u"loose.txt"_s));
    // The part shows the folder's own name, while the archive on disk has a generated one, checked
    // below.
    QCOMPARE(payload.parts[1].name, u"Project"_s);
    QCOMPARE(payload.parts[1].type, Clipboard::folderType());
    QCOMPARE(payload.parts[1].item, 1);
    // Only the folder needed an archive; the loose file is read from where it lies and must not be
    // listed as temporary.
    QCOMPARE(payload.temporary.size(), 1);
    const QString archive = payload.temporary.first().toLocalFile();
    QCOMPARE(QFileInfo(archive).dir().path(), QDir::tempPath());
    QVERIFY2(QRegularExpression(u"^Velloq-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.zip$"_s)
                 .match(QFileInfo(archive).fileName())
                 .hasMatch(),
             qPrintable(archive));
    // The size is that of the finished archive, not of the folder's contents, because the
    // archive's bytes are what read() serves.
    QCOMPARE(payload.parts[1].size, QFileInfo(archive).size());
    QCOMPARE(std::get<QUrl>(payload.sources[1]).toLocalFile(), archive);
    // The stream is the file, then the archive.
    QFile zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(payload.read(0, payload.size()), QByteArray("loose") + zip.readAll());

    // Deletes what the capture created and leaves the user's files alone, as the three checks
    // below show. It also leaves the temporary folder empty for missingFileFails().
    payload.cleanUp();
    QVERIFY(!QFile::exists(archive));
    QVERIFY(QFile::exists(dir.filePath(u"loose.txt"_s)));
    QVERIFY(QFile::exists(dir.filePath(u"Project/src/main.c"_s)));
}

void ClipboardCaptureTest::missingFileFails()
{
    // Outside the temporary folder, which must end up empty.
    QTemporaryDir dir(m_temp.filePath(u"missing-XXXXXX"_s));
    QVERIFY(QDir(dir.path()).mkpath(u"Folder"_s));
    writeFile(dir.filePath(u"Folder/a"_s), "a");
    MemoryPasteboard pasteboard;
    // The folder is archived before the missing file is found; its archive must not stay behind.
    QVERIFY(pasteboard.writeFileUrls(
        {QUrl::fromLocalFile(dir.filePath(u"Folder"_s)), QUrl::fromLocalFile(dir.filePath(u"gone.txt"_s))}));
    try {
        captured(pasteboard);
        QFAIL("capture of a missing file succeeded");
    } catch (const FileError& error) {
        QCOMPARE(error.description(), u"\u201cgone.txt\u201d could not be read: No such file or directory"_s);
    }
    // This works because earlier tests leave nothing behind: their QTemporaryDir folders are gone
    // at the end of each test, and the one archive was removed by cleanUp().
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
}

// The payload is built by hand, without a capture, to mix bytes in memory with a file. Parts lie
// end to end: AAA at offsets 0 to 2, BBBB at 3 to 6, an empty part at 7, CC at 7 and 8, so the
// stream has 9 bytes.
void ClipboardCaptureTest::readSpansParts()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(u"b"_s), "BBBB");
    ClipboardPayload payload;
    payload.kind = u"files"_s;
    payload.parts = {part({}, 0, 3), part({}, 1, 4), part({}, 2, 0), part({}, 3, 2)};
    payload.sources = {QByteArray("AAA"), QUrl::fromLocalFile(dir.filePath(u"b"_s)), QByteArray(),
                       QByteArray("CC")};
    QCOMPARE(payload.read(0, 100), QByteArray("AAABBBBCC"));
    QCOMPARE(payload.read(2, 3), QByteArray("ABB"));
    // Offsets 5 and 6 are the last two B, and offset 7 is the first C: the empty part in between
    // adds nothing and does not stop the read.
    QCOMPARE(payload.read(5, 3), QByteArray("BBC"));
    // Starts exactly on a border between parts and asks for more than is left, so the result is
    // cut to the 2 bytes that remain.
    QCOMPARE(payload.read(7, 10), QByteArray("CC"));
    // An offset equal to the size is the end of the stream and gives no bytes rather than an
    // error.
    QCOMPARE(payload.read(9, 10), QByteArray());
    QCOMPARE(payload.read(0, 0), QByteArray());
}

void ClipboardCaptureTest::truncatedFileFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big.bin"_s);
    writeFile(path, QByteArray(1000, 'z'));
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.writeFileUrls({QUrl::fromLocalFile(path)}));
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.read(0, 600).size(), 600);

    // The part still says 1000 bytes. The read below wants offsets 600 to 999, but the file now
    // ends at 700, so just 100 of the 400 bytes exist; this has to raise an error instead of
    // returning short data.
    QVERIFY(QFile::resize(path, 700));
    try {
        payload.read(600, 400);
        QFAIL("read of a truncated file succeeded");
    } catch (const APIError& error) {
        QCOMPARE(error.description(), u"big.bin changed while it was being sent."_s);
        QCOMPARE(error.status, std::nullopt);
    }
    QVERIFY(QFile::remove(path));
    // A deleted file gives FileError rather than the APIError of a changed one. It also shows that
    // the file is opened when read: a handle kept open since the capture would still work on Unix
    // after the removal.
    QVERIFY_THROWS_EXCEPTION(FileError, payload.read(0, 1));
}

// The target is the X selection target that xclip offers, and type is what the first part must
// become. The TIFF row expects PNG, as in imagesBecomePng().
void ClipboardCaptureTest::realClipboard_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");

    QTest::newRow("text") << u"UTF8_STRING"_s << QByteArray("grüße") << u"public.utf8-plain-text"_s;
    QTest::newRow("html") << u"text/html"_s << QByteArray("<p>hi</p>") << u"public.html"_s;
    QTest::newRow("rtf") << u"text/rtf"_s << QByteArray("{\\rtf1 hi}") << u"public.rtf"_s;
    QTest::newRow("png") << u"image/png"_s << encoded(sampleImage(), "PNG") << u"public.png"_s;
    QTest::newRow("tiff only") << u"image/tiff"_s << encoded(sampleImage(), "TIFF") << u"public.png"_s;
}

// Another program owns the clipboard, as a user's applications do.
void ClipboardCaptureTest::realClipboard()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    if (QGuiApplication::platformName() != "xcb"_L1)
        QSKIP("needs an X server (run inside scripts/test-env)");

    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-t"_s, target, u"-i"_s});
    QVERIFY(xclip.waitForStarted());
    xclip.write(bytes);
    // xclip reads its input up to the end before it takes the clipboard, so the channel has to be
    // closed first. It then moves to the background to serve the data, which is why the started
    // process finishes while the clipboard stays filled.
    xclip.closeWriteChannel();
    QVERIFY(xclip.waitForFinished());
    // Qt lists the X target UTF8_STRING as text/plain; the other targets keep their MIME names.
    const QString wanted = target == "UTF8_STRING"_L1 ? u"text/plain"_s : target;
    // The change of owner reaches Qt as an X event, so the check is repeated with the event loop
    // running until the new format shows up. Capturing earlier could still see the previous
    // owner's data.
    QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->formats().contains(wanted));

    ClipboardPasteboard pasteboard;
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.kind, u"pasteboard"_s);
    QCOMPARE(payload.parts.first().type, type);
    // The first part starts at offset 0, so its size alone picks its bytes, whatever parts may
    // follow.
    const QByteArray sent = payload.read(0, payload.parts.first().size);
    // The TIFF was encoded anew as PNG, so its pixels are compared instead of its bytes.
    if (target == "image/tiff"_L1)
        QCOMPARE(QImage::fromData(sent, "PNG").convertToFormat(QImage::Format_RGB32), sampleImage());
    else
        QCOMPARE(sent, bytes);
    if (target == "UTF8_STRING"_L1)
        QCOMPARE(payload.text, QString::fromUtf8(bytes));
}

void ClipboardCaptureTest::realClipboardFiles()
{
    if (QGuiApplication::platformName() != "xcb"_L1)
        QSKIP("needs an X server (run inside scripts/test-env)");
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a b ü.txt"_s);
    writeFile(path, "content");

    // What GTK file managers offer, and Qt alone cannot read.
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-t"_s, u"x-special/gnome-copied-files"_s});
    QVERIFY(xclip.waitForStarted());
    // The format is the word "copy" on the first line, then the URLs in percent encoding: the
    // space travels as %20 and the ü as %C3%BC. The part's name below must come out decoded.
    xclip.write("copy\n" + QUrl::fromLocalFile(path).toEncoded());
    xclip.closeWriteChannel();
    QVERIFY(xclip.waitForFinished());
    QTRY_VERIFY(
        QGuiApplication::clipboard()->mimeData()->formats().contains(u"x-special/gnome-copied-files"_s));

    ClipboardPasteboard pasteboard;
    const ClipboardPayload payload = captured(pasteboard);
    QCOMPARE(payload.kind, u"files"_s);
    QCOMPARE(payload.parts, QList{part({}, 0, 7, u"a b ü.txt"_s)});
    QCOMPARE(payload.read(0, 7), QByteArray("content"));
}

// The clipboard needs a GUI application object, which this macro creates before it runs the tests.
QTEST_MAIN(ClipboardCaptureTest)
#include "ClipboardCaptureTest.moc"
