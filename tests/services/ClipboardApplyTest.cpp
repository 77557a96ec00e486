/*
 * Hands hand-built messages and a matching data file to Clipboard::apply() and checks what ends up
 * in Downloads, on the pasteboard and in the temporary folders. A message's parts are read as
 * consecutive slices of the data file, so the bytes have to be joined in the order of the parts.
 * init() gives each test and data row a new root folder and points TMPDIR into it, which lets the
 * tests prove that nothing is left behind or written elsewhere. A MemoryPasteboard stands in for
 * the clipboard except in three tests that use the X11 clipboard, read it back through xclip and
 * are skipped on other platforms.
 */
#include "services/Clipboard.h"
#include "services/ClipboardPayload.h"
#include "services/ClipboardTypes.h"
#include "services/FolderArchive.h"

#include "core/APIError.h"
#include "core/Message.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace Qt::StringLiterals;

namespace {

// `item` groups parts into one pasteboard item, and `size` is how many bytes the part claims from
// the data file. Nothing here compares it with the real bytes, so the failure tests can claim too
// much. A `name` left out is no name at all, which differs from an empty one.
MessagePart part(std::optional<QString> type, qint64 item, qint64 size, std::optional<QString> name = {})
{
    MessagePart p;
    p.name = std::move(name);
    p.type = std::move(type);
    p.item = item;
    p.size = size;
    return p;
}

// The total is added up from the parts and not from the data file, so a message can promise more
// than has arrived.
Message message(const QString& kind, const QList<MessagePart>& parts)
{
    Message m;
    m.id = u"m1"_s;
    m.kind = kind;
    m.parts = parts;
    for (const MessagePart& p : parts)
        m.size += p.size;
    return m;
}

// The mode is set with chmod() after writing, so the umask has no say in it and a read-only file
// such as 0444 can still be filled. A failed check returns from this helper only.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The marker keeps an unreadable or missing file from passing as an empty one, which
// filesAreSaved() expects for its part of zero bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// QDir::System is needed to see dangling links and device files, and QDir::Hidden to see dot
// files. A folder that does not exist gives the same empty list as an empty one.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// Every entry below `root` with its kind, mode, and content or link target, so two
// trees compare equal exactly when they are the same tree.
QStringList tree(const QString& root)
{
    QStringList lines;
    // Without FollowSymlinks the iterator lists a link but does not go down into it, so a link to
    // a parent folder cannot make it run forever.
    QDirIterator it(root, QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat() describes the link itself where stat() would describe its target, and S_ISLNK
        // below would then never match.
        struct stat status;
        ::lstat(QFile::encodeName(path).constData(), &status);
        const QString name = QDir(root).relativeFilePath(path);
        // The mask drops the file type and keeps the permission bits, written in octal: an
        // executable of mode 0755 gives "755".
        const QString mode = QString::number(status.st_mode & 07777, 8);
        if (S_ISLNK(status.st_mode))
            lines.append(name + u" link -> "_s + QFileInfo(path).symLinkTarget().section(u'/', -1));
        else if (S_ISDIR(status.st_mode))
            lines.append(name + u" dir "_s + mode);
        else
            lines.append(name + u" file "_s + mode + u' ' + QString::fromLatin1(readFile(path).toHex()));
    }
    // The iterator gives no fixed order, so the lines are sorted before two trees are compared.
    lines.sort();
    return lines;
}

// What the sender's payload streams, as the downloaded data file.
QString dataFile(const QString& folder, const QByteArray& bytes)
{
    // The name is fixed, so a second call for the same folder overwrites the first file. Tests
    // that expect m_tmp to be empty at the end put the data file in the root folder instead.
    const QString path = QDir(folder).filePath(u"Velloq-m1"_s);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// A name ending in a slash becomes a folder entry and its content is ignored. For a symbolic link
// the content is the link's target, because that is how zip archives store links.
struct ZipEntry
{
    QByteArray name;
    QByteArray content;
    // Unix mode including the file type; 0 leaves libzip's default.
    quint32 mode = 0;
};

// Returns the bytes of the archive written at `path`, or an empty array when it could not be
// opened. Names go in as given, including "..", absolute paths and links, so an archive can hold
// what an ordinary packer would not produce.
QByteArray makeZip(const QString& path, const QList<ZipEntry>& list)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const ZipEntry& entry : list) {
        zip_int64_t index = -1;
        if (entry.name.endsWith('/')) {
            index = zip_dir_add(archive, entry.name.constData(), 0);
        } else {
            // libzip reads this buffer no earlier than zip_close() and, because of the last
            // argument of zip_source_buffer(), releases it with free(), so it has to come from
            // malloc(). One byte is the minimum because malloc(0) may return null.
            void* copy = std::malloc(std::max<qsizetype>(entry.content.size(), 1));
            std::memcpy(copy, entry.content.constData(), entry.content.size());
            zip_source_t* source = zip_source_buffer(archive, copy, entry.content.size(), 1);
            index = zip_file_add(archive, entry.name.constData(), source, 0);
        }
        // The Unix mode sits in the upper 16 bits of the external attributes. A link with mode
        // 0777 is 0xA1FF, stored as 0xA1FF0000; only this marks the entry as a link, its data
        // stays ordinary file data.
        if (entry.mode)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, entry.mode << 16);
    }
    // The archive is written to disk here and not while entries are added, so it can be read back
    // only afterwards.
    zip_close(archive);
    return readFile(path);
}

// Gives the text of the Error that apply() threw, or an empty string when it threw none, so
// comparing with an expected text also fails when nothing was thrown. The saved URLs are dropped,
// and other exceptions pass through.
QString applyError(const Message& m, const QString& data, Pasteboard& pasteboard, const QString& downloads)
{
    try {
        Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, downloads);
    } catch (const Error& error) {
        return error.description();
    }
    return {};
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Reads one target of the X11 clipboard the way another application would, serving
// our own selection meanwhile.
QByteArray xclipOut(const QString& target)
{
    QProcess xclip;
    // Waiting through the spy runs the event loop, in which this process answers xclip's request
    // for the selection it owns. A blocking waitForFinished() would leave xclip without an answer
    // until the time is up. The spy is made before start() so the signal cannot be missed.
    QSignalSpy finished(&xclip, &QProcess::finished);
    xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, target});
    if (!finished.wait(30000))
        return "<no answer>";
    return xclip.readAllStandardOutput();
}

} // namespace

class ClipboardApplyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void savedName_data();
    void savedName();
    void unique_data();
    void unique();
    void filesAreSaved();
    void singleFileTakesTheDownload_data();
    void singleFileTakesTheDownload();
    void shortFilesFail();
    void folderRoundTrip();
    void archiveLayouts_data();
    void archiveLayouts();
    void hostileArchives_data();
    void hostileArchives();
    void pasteboardItems();
    void pasteboardFailures_data();
    void pasteboardFailures();
    void htmlText_data();
    void htmlText();
    void oversizedContent_data();
    void oversizedContent();
    void receivedLinks_data();
    void receivedLinks();
    void refusedLinkIsNotSentOn();
    void realClipboard();
    void realClipboardFiles();

private:
    QString m_systemTemp;
    // Owns the test's folder. Replacing it in init() deletes the folder of the previous test with
    // all its content.
    std::unique_ptr<QTemporaryDir> m_root;
    // Only the path is set by init(). The folder itself is missing unless a test makes it, so
    // apply() has to create it when it saves something and must not when it does not.
    QString m_downloads;
    QString m_tmp;
    // The place hostile archives try to write to; it has to stay empty.
    QString m_outside;
};

void ClipboardApplyTest::initTestCase()
{
    // Taken once, before init() changes TMPDIR. Read later, it would name the tmp folder of the
    // previous test, and new roots would be made inside a folder about to be deleted.
    m_systemTemp = QDir::tempPath();
}

void ClipboardApplyTest::init()
{
    m_root = std::make_unique<QTemporaryDir>(m_systemTemp + u"/ClipboardApplyTest-XXXXXX"_s);
    QVERIFY(m_root->isValid());
    m_downloads = m_root->filePath(u"Downloads"_s);
    m_tmp = m_root->filePath(u"tmp"_s);
    m_outside = m_root->filePath(u"outside"_s);
    QVERIFY(QDir().mkpath(m_tmp));
    QVERIFY(QDir().mkpath(m_outside));
    // Unpacking happens in the temporary folder: one per test, so nothing left behind goes unseen.
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
}

void ClipboardApplyTest::savedName_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << std::optional(u"a.txt"_s) << u"a.txt"_s;
    QTest::newRow("none") << std::optional<QString>() << u"File"_s;
    QTest::newRow("slash and colon") << std::optional(u"x/y:z"_s) << u"x-y-z"_s;
    // Each slash becomes a dash, giving "..-..-etc-passwd", and then the leading dots go. What is
    // left is a single name that cannot climb out of Downloads.
    QTest::newRow("escape attempt") << std::optional(u"../../etc/passwd"_s) << u"-..-etc-passwd"_s;
    QTest::newRow("empty") << std::optional(QString()) << u"File"_s;
    QTest::newRow("dot") << std::optional(u"."_s) << u"File"_s;
    QTest::newRow("dot dot") << std::optional(u".."_s) << u"File"_s;
    // Leading dots are removed so that nothing arrives hidden. A name of nothing but dots has no
    // characters left and falls back to "File".
    QTest::newRow("hidden") << std::optional(u".profile"_s) << u"profile"_s;
    QTest::newRow("only dots") << std::optional(u"..."_s) << u"File"_s;
    // Shown on screen, the override character would turn the rest around and make the name look
    // like "invoiceexe.pdf". It becomes one dash, as do the other direction marks and each control
    // character in the next rows.
    QTest::newRow("direction override") << std::optional(u"invoice\u202Efdp.exe"_s) << u"invoice-fdp.exe"_s;
    QTest::newRow("isolates and marks") << std::optional(u"a\u2066b\u200Fc\u061C.txt"_s) << u"a-b-c-.txt"_s;
    QTest::newRow("control characters") << std::optional(u"a\tb\nc\u0085\u007F.txt"_s) << u"a-b-c--.txt"_s;
    // The limit is 255 bytes, counted in UTF-8, and the extension is kept whole: 296 + 4 bytes are
    // cut to 251 + 4. In the next row 251 bytes hold 125 letters of two bytes, so the result has
    // 254 bytes and one stays unused.
    QTest::newRow("300 bytes keep the extension")
        << std::optional(QString(296, u'x') + u".pdf"_s) << QString(251, u'x') + u".pdf"_s;
    // Two-byte letters are never split: 125 of them and the extension fit.
    QTest::newRow("300 bytes of two-byte letters")
        << std::optional(QString(148, u'\u00e9') + u".pdf"_s) << QString(125, u'\u00e9') + u".pdf"_s;
    QTest::newRow("long without extension") << std::optional(QString(300, u'y')) << QString(255, u'y');
}

void ClipboardApplyTest::savedName()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, expected);
    QCOMPARE(Clipboard::savedName(name), expected);
}

void ClipboardApplyTest::unique_data()
{
    // The last character of an existing entry says what the test makes: a slash for a folder, an
    // at sign for a link that leads nowhere, anything else for a file.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{} << u"a.txt"_s << u"a.txt"_s;
    QTest::newRow("taken") << QStringList{u"a.txt"_s} << u"a.txt"_s << u"a 2.txt"_s;
    // Counting begins at 2 and goes up to the first free number, so with 2 and 3 taken the result
    // is 4.
    QTest::newRow("next free") << QStringList{u"a.txt"_s, u"a 2.txt"_s, u"a 3.txt"_s} << u"a.txt"_s
                               << u"a 4.txt"_s;
    QTest::newRow("no extension") << QStringList{u"File"_s} << u"File"_s << u"File 2"_s;
    // The number goes before the last dot only. A dot at the very start, as in the next row, does
    // not begin an extension, so the number goes to the end there.
    QTest::newRow("last extension only") << QStringList{u"x.tar.gz"_s} << u"x.tar.gz"_s << u"x.tar 2.gz"_s;
    QTest::newRow("hidden file") << QStringList{u".profile"_s} << u".profile"_s << u".profile 2"_s;
    QTest::newRow("folder taken") << QStringList{u"Photos/"_s} << u"Photos"_s << u"Photos 2"_s;
    // QFile::exists() follows links and would call this name free, yet the link occupies it.
    QTest::newRow("dangling link taken") << QStringList{u"link@"_s} << u"link"_s << u"link 2"_s;
    // The name already fills 255 bytes, so the two characters of " 2" have to come out of the
    // stem: 249 + 2 + 4 is 255 again.
    QTest::newRow("longest name taken") << QStringList{QString(251, u'x') + u".pdf"_s}
                                        << QString(251, u'x') + u".pdf"_s << QString(249, u'x') + u" 2.pdf"_s;
}

void ClipboardApplyTest::unique()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY(QDir().mkpath(m_downloads));
    for (const QString& entry : existing) {
        const QString path = QDir(m_downloads).filePath(entry);
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(path));
        else if (entry.endsWith(u'@'))
            QVERIFY(QFile::link(u"/nonexistent"_s, path.chopped(1)));
        else
            writeFile(path, "x");
    }
    QCOMPARE(Clipboard::unique(QDir(m_downloads).filePath(name)), QDir(m_downloads).filePath(expected));
}

void ClipboardApplyTest::filesAreSaved()
{
    QVERIFY(QDir().mkpath(m_downloads));
    writeFile(QDir(m_downloads).filePath(u"a.txt"_s), "old");
    // The first two parts share a name that is also taken on disk, so each has to be numbered
    // against what was saved before it: "a 2.txt", then "a 3.txt". A part of zero bytes still
    // makes a file.
    const Message m = message(u"files"_s, {part({}, 0, 3, u"a.txt"_s), part({}, 1, 0, u"a.txt"_s),
                                           part({}, 2, 2, u".."_s), part({}, 3, 1, u"x/y:z"_s)});
    // The parts take bytes 0 to 3, none, 3 to 5 and 5 to 6. The empty literal marks the place of
    // the second part.
    const QString data = dataFile(m_tmp, "AAA"
                                         ""
                                         "BB"
                                         "C");
    MemoryPasteboard pasteboard;
    const QList<QUrl> saved = Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, m_downloads);

    const QStringList names = {u"a 2.txt"_s, u"a 3.txt"_s, u"File"_s, u"x-y-z"_s};
    QList<QUrl> expected;
    for (const QString& name : names)
        expected.append(QUrl::fromLocalFile(QDir(m_downloads).filePath(name)));
    QCOMPARE(saved, expected);
    QCOMPARE(readFile(expected[0].toLocalFile()), QByteArray("AAA"));
    QCOMPARE(readFile(expected[1].toLocalFile()), QByteArray());
    QCOMPARE(readFile(expected[2].toLocalFile()), QByteArray("BB"));
    QCOMPARE(readFile(expected[3].toLocalFile()), QByteArray("C"));
    QCOMPARE(readFile(QDir(m_downloads).filePath(u"a.txt"_s)), QByteArray("old"));
    QCOMPARE(pasteboard.fileUrls(), expected);
    // File managers read this type to tell a copy from a cut: the first line is the verb and the
    // URLs follow.
    const auto copied = pasteboard.content.first().data(u"x-special/gnome-copied-files"_s);
    QVERIFY(copied && copied->startsWith("copy\n"));

    // The Downloads folder is made when missing.
    QVERIFY(QDir(m_downloads).removeRecursively());
    // With the folder gone "a.txt" is free again and gets no number. The second call also shows
    // that a data file shared by several parts is not used up by the first.
    const QList<QUrl> again = Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, m_downloads);
    QCOMPARE(again.first().toLocalFile(), QDir(m_downloads).filePath(u"a.txt"_s));
}

void ClipboardApplyTest::singleFileTakesTheDownload_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("moved");
    // The part claims 7 bytes, exactly the length of "payload", so the download can be moved as it
    // is. In the next row the file has 16 bytes; moving it would bring the rest along, so 7 bytes
    // are copied and the download stays.
    QTest::newRow("exactly the part") << QByteArray("payload") << true;
    QTest::newRow("more than the part") << QByteArray("payload and more") << false;
}

// A file that is the whole message is moved into Downloads rather than copied, and ends
// up as any new file would, not private like the download it was.
void ClipboardApplyTest::singleFileTakesTheDownload()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, moved);
    QVERIFY(QDir().mkpath(m_downloads));
    writeFile(QDir(m_downloads).filePath(u"report.pdf"_s), "old");
    const QString received = dataFile(m_tmp, data);
    // A plain rename would carry this private mode into Downloads, which is what the permission
    // check at the end looks for.
    QCOMPARE(::chmod(QFile::encodeName(received).constData(), 0600), 0);
    const Message m = message(u"files"_s, {part({}, 0, 7, u"report.pdf"_s)});

    MemoryPasteboard pasteboard;
    const QList<QUrl> saved = Clipboard::apply(m, QUrl::fromLocalFile(received), pasteboard, m_downloads);
    const QString expected = QDir(m_downloads).filePath(u"report 2.pdf"_s);
    QCOMPARE(saved, QList{QUrl::fromLocalFile(expected)});
    QCOMPARE(readFile(expected), QByteArray("payload"));
    QCOMPARE(readFile(QDir(m_downloads).filePath(u"report.pdf"_s)), QByteArray("old"));
    QCOMPARE(QFile::exists(received), !moved);

    // The permissions of a new file depend on the umask, so one is made here for comparison in
    // place of a fixed mode.
    QFile fresh(QDir(m_downloads).filePath(u"fresh"_s));
    QVERIFY(fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(QFileInfo(expected).permissions(), fresh.permissions());
}

void ClipboardApplyTest::shortFilesFail()
{
    const Message m = message(u"files"_s, {part({}, 0, 3, u"one"_s), part({}, 1, 4, u"two"_s)});
    // The first part takes AAA, which leaves three bytes for a part that claims four.
    const QString data = dataFile(m_tmp, "AAABBB");
    MemoryPasteboard pasteboard;
    pasteboard.content = {};
    QVERIFY(pasteboard.setString(u"before"_s));
    QCOMPARE(applyError(m, data, pasteboard, m_downloads), u"The content arrived incomplete."_s);
    // What was saved stays; the half-written file does not; the clipboard is as it was.
    QCOMPARE(entries(m_downloads), QStringList{u"one"_s});
    QCOMPARE(pasteboard.string(), u"before"_s);

    // A data file that is not there gives the system's own error text, not the message for
    // incomplete content.
    QCOMPARE(applyError(m, m_root->filePath(u"missing"_s), pasteboard, m_downloads),
             u"No such file or directory"_s);
}

void ClipboardApplyTest::folderRoundTrip()
{
    // A tree with nesting, an executable, an empty folder, a hidden file, a link inside and
    // a read-only file.
    QTemporaryDir source(m_root->filePath(u"source-XXXXXX"_s));
    // The name goes beyond ASCII, so the round trip also covers how names are encoded in the
    // archive.
    const QString root = source.filePath(u"Project ü"_s);
    QVERIFY(QDir().mkpath(root + u"/src/deep/deeper"_s));
    QVERIFY(QDir().mkpath(root + u"/empty"_s));
    writeFile(root + u"/README"_s, "read me\n");
    writeFile(root + u"/build.sh"_s, "#!/bin/sh\necho hi\n", 0755);
    writeFile(root + u"/.hidden"_s, "h", 0600);
    writeFile(root + u"/src/deep/deeper/data.bin"_s, QByteArray(300000, '\x5a') + QByteArray(5000, '\x01'));
    writeFile(root + u"/src/readonly.txt"_s, "ro", 0444);
    for (int i = 0; i < 50; ++i)
        writeFile(root + u"/src/deep/f%1.txt"_s.arg(i), QByteArray::number(i));
    QVERIFY(QFile::link(u"../README"_s, root + u"/src/readme-link"_s));
    writeFile(source.filePath(u"single.txt"_s), "single");

    MemoryPasteboard sender;
    QVERIFY(sender.writeFileUrls(
        {QUrl::fromLocalFile(root), QUrl::fromLocalFile(source.filePath(u"single.txt"_s))}));
    ClipboardPayload payload;
    {
        // QTRY_VERIFY runs the event loop until the callback has moved the result out. The payload
        // is declared outside the braces so that it outlives the task.
        auto task = Clipboard::capture(sender);
        bool finished = false;
        task.then([&](ClipboardPayload p) {
            payload = std::move(p);
            finished = true;
        });
        QTRY_VERIFY(finished);
    }
    QCOMPARE(payload.parts.size(), 2);
    // The bytes are read before cleanUp() and stored in the root folder, because m_tmp has to be
    // empty when it is checked further down.
    const QString data = dataFile(m_root->path(), payload.read(0, payload.size()));
    payload.cleanUp();

    Message m = message(payload.kind, payload.parts);
    MemoryPasteboard receiver;
    const QList<QUrl> saved = Clipboard::apply(m, QUrl::fromLocalFile(data), receiver, m_downloads);
    QCOMPARE(saved, (QList{QUrl::fromLocalFile(QDir(m_downloads).filePath(u"Project ü"_s)),
                           QUrl::fromLocalFile(QDir(m_downloads).filePath(u"single.txt"_s))}));
    // Comparing the listings covers modes, hidden files, empty folders and links at once, not just
    // file contents.
    QCOMPARE(tree(saved[0].toLocalFile()), tree(root));
    QCOMPARE(readFile(saved[1].toLocalFile()), QByteArray("single"));
    QCOMPARE(receiver.fileUrls(), saved);
    // No archive and no unpacking folder is left behind.
    QCOMPARE(entries(m_tmp), QStringList{});

    // The same folder again is saved beside the first.
    const QList<QUrl> second = Clipboard::apply(m, QUrl::fromLocalFile(data), receiver, m_downloads);
    QCOMPARE(second[0].toLocalFile(), QDir(m_downloads).filePath(u"Project ü 2"_s));
    QCOMPARE(tree(second[0].toLocalFile()), tree(root));
}

void ClipboardApplyTest::archiveLayouts_data()
{
    QTest::addColumn<QList<ZipEntry>>("zip");
    QTest::addColumn<QStringList>("downloads");
    QTest::addColumn<QStringList>("content");

    // A single top-level folder is unpacked and takes the name of the part, so "Docs/a.txt" ends
    // up as "Shared/a.txt"; the __MACOSX folder does not count as a second one. The last two rows
    // have no such folder and are kept as "Shared.zip".
    QTest::newRow("folder plus metadata") << QList<ZipEntry>{{"Docs/", {}},
                                                             {"Docs/a.txt", "a"},
                                                             {"__MACOSX/", {}},
                                                             {"__MACOSX/Docs/._a.txt", "m"}}
                                          << QStringList{u"Shared"_s} << QStringList{u"a.txt"_s};
    QTest::newRow("folder entry implied by its files")
        << QList<ZipEntry>{{"Docs/sub/a.txt", "a"}} << QStringList{u"Shared"_s} << QStringList{u"sub"_s};
    QTest::newRow("two top-level entries")
        << QList<ZipEntry>{{"a.txt", "a"}, {"b.txt", "b"}} << QStringList{u"Shared.zip"_s} << QStringList{};
    QTest::newRow("nothing inside") << QList<ZipEntry>{} << QStringList{u"Shared.zip"_s} << QStringList{};
}

void ClipboardApplyTest::archiveLayouts()
{
    QFETCH(QList<ZipEntry>, zip);
    QFETCH(QStringList, downloads);
    QFETCH(QStringList, content);
    const QByteArray bytes = makeZip(m_root->filePath(u"made.zip"_s), zip);
    const Message m = message(u"files"_s, {part(Clipboard::folderType(), 0, bytes.size(), u"Shared"_s)});
    MemoryPasteboard pasteboard;
    const QList<QUrl> saved =
        Clipboard::apply(m, QUrl::fromLocalFile(dataFile(m_root->path(), bytes)), pasteboard, m_downloads);
    QCOMPARE(entries(m_downloads), downloads);
    QCOMPARE(saved, QList{QUrl::fromLocalFile(QDir(m_downloads).filePath(downloads.first()))});
    // A kept archive has to match byte for byte. `content` is compared only for an unpacked
    // folder.
    if (downloads.first().endsWith(u".zip"_s))
        QCOMPARE(readFile(saved.first().toLocalFile()), bytes);
    else
        QCOMPARE(entries(saved.first().toLocalFile()), content);
    QCOMPARE(entries(m_tmp), QStringList{});
}

void ClipboardApplyTest::hostileArchives_data()
{
    QTest::addColumn<QList<ZipEntry>>("zip");
    const quint32 link = S_IFLNK | 0777;
    const QByteArray outside = QFile::encodeName(m_outside);

    // Where a path with ".." would land depends on how deep the unpacking folder lies, so the test
    // lists the outside, temporary and root folders and does not look for one particular file.
    QTest::newRow("zip-slip") << QList<ZipEntry>{{"Evil/", {}}, {"Evil/../../outside/x", "pwned"}};
    QTest::newRow("leading dot dot") << QList<ZipEntry>{{"../outside/x", "pwned"}};
    QTest::newRow("absolute path") << QList<ZipEntry>{{outside + "/x", "pwned"}};
    // Neither name contains "..", so looking at names alone would let this pass: the link is made
    // first and the next entry is then written through it.
    QTest::newRow("link to an absolute folder, then through it")
        << QList<ZipEntry>{{"Evil/", {}}, {"Evil/out", outside, link}, {"Evil/out/x", "pwned"}};
    QTest::newRow("link up and out") << QList<ZipEntry>{
        {"Evil/", {}}, {"Evil/out", "../../outside", link}, {"Evil/x", "x"}};
    // Read as plain text, "a/../.." from inside Evil ends at the unpacking folder. But a is a link
    // to Evil itself, so a/.. is already the unpacking folder and the second ".." leads above it.
    QTest::newRow("link chain out") << QList<ZipEntry>{
        {"Evil/a", ".", link}, {"Evil/b", "a/../..", link}, {"Evil/x", "x"}};
    // The link stays inside the folder, and still an entry whose path runs through a link makes
    // the archive refused.
    QTest::newRow("file written through a link")
        << QList<ZipEntry>{{"Evil/sub/", {}}, {"Evil/out", "sub", link}, {"Evil/out/x", "x"}};
    QTest::newRow("link to its own top folder")
        << QList<ZipEntry>{{"Evil/", {}}, {"Evil/sub/", {}}, {"Evil/sub/loop", "..", link}};
    QTest::newRow("link to the unpacking folder") << QList<ZipEntry>{{"Evil/", {}}, {"Evil/up", "..", link}};
    // The target exists while unpacked, but the path leaves Evil and comes back by name. The saved
    // folder takes the part's name or a numbered one, so the link could then point at a neighbour
    // in Downloads.
    QTest::newRow("link back down through the unpacking folder")
        << QList<ZipEntry>{{"Evil/", {}}, {"Evil/x", "x"}, {"Evil/y", "../Evil/x", link}};
    QTest::newRow("top-level link") << QList<ZipEntry>{{"Evil", "Documents", link}};
    QTest::newRow("device") << QList<ZipEntry>{{"Evil/dev", "", S_IFCHR | 0666}};
    // 100 MiB of zeros in a few hundred kilobytes.
    QTest::newRow("zip bomb") << QList<ZipEntry>{{"Evil/", {}}, {"Evil/zeros", QByteArray(100 << 20, '\0')}};
    QList<ZipEntry> many{{"Evil/", {}}};
    // Folder entries have no content, so a limit on unpacked bytes alone would not stop this
    // archive; the number of entries has to count too. Base 36 keeps each name to four characters
    // or fewer.
    for (int i = 0; i < 200'000; ++i)
        many.append({"Evil/" + QByteArray::number(i, 36) + '/', {}});
    QTest::newRow("200,000 entries") << many;
}

void ClipboardApplyTest::hostileArchives()
{
    QFETCH(QList<ZipEntry>, zip);
    const QByteArray bytes = makeZip(m_root->filePath(u"made.zip"_s), zip);
    QVERIFY(!bytes.isEmpty());
    const Message m = message(u"files"_s, {part(Clipboard::folderType(), 0, bytes.size(), u"Evil"_s)});
    MemoryPasteboard pasteboard;
    const QList<QUrl> saved =
        Clipboard::apply(m, QUrl::fromLocalFile(dataFile(m_root->path(), bytes)), pasteboard, m_downloads);

    // Refused whole: the content is kept as the archive it came in, and nothing was
    // written anywhere else.
    QCOMPARE(saved, QList{QUrl::fromLocalFile(QDir(m_downloads).filePath(u"Evil.zip"_s))});
    QCOMPARE(entries(m_downloads), QStringList{u"Evil.zip"_s});
    QCOMPARE(entries(m_outside), QStringList{});
    QCOMPARE(entries(m_tmp), QStringList{});
    // The exact list catches anything written beside the known folders. The data file is still
    // there: an archive that is kept is copied, not moved like the single file above.
    QCOMPARE(entries(m_root->path()),
             (QStringList{u"Downloads"_s, u"Velloq-m1"_s, u"made.zip"_s, u"outside"_s, u"tmp"_s}));
}

void ClipboardApplyTest::pasteboardItems()
{
    const QByteArray png = encoded(QImage(2, 2, QImage::Format_RGB32), "PNG");
    // The order of the parts sets where their bytes lie, and the item number sets where they go:
    // the first six bytes belong to the second pasteboard item.
    const Message m =
        message(u"pasteboard"_s, {part(u"public.utf8-plain-text"_s, 1, 6), part(u"public.html"_s, 0, 9),
                                  part(u"public.rtf"_s, 0, 9), part(u"public.png"_s, 0, png.size()),
                                  part(u"public.utf8-plain-text"_s, 0, 0)});
    const QString data = dataFile(m_tmp, "second"
                                         "<b>hi</b>"
                                         "{\\rtf1 x}" +
                                             png);
    MemoryPasteboard pasteboard;
    QCOMPARE(Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, m_downloads), QList<QUrl>{});

    QCOMPARE(pasteboard.content.size(), 2);
    const PasteboardItem first = pasteboard.content[0];
    // One RTF part is offered under three MIME names because applications ask for different ones.
    // The TIFF comes last because it was not sent but made from the PNG.
    QCOMPARE(first.types(),
             (QStringList{u"text/html"_s, u"text/rtf"_s, u"text/richtext"_s, u"application/rtf"_s,
                          u"image/png"_s, u"text/plain"_s, u"image/tiff"_s}));
    // Text that was sent empty stays empty and is not replaced by text taken from the HTML. The
    // comparison also fails when the type is missing altogether.
    QCOMPARE(first.data(u"text/plain"_s), QByteArray());
    QCOMPARE(first.data(u"image/png"_s), png);
    QCOMPARE(QImage::fromData(*first.data(u"image/tiff"_s), "TIFF").size(), QSize(2, 2));
    QCOMPARE(pasteboard.content[1].types(), QStringList{u"text/plain"_s});
    QCOMPARE(pasteboard.content[1].data(u"text/plain"_s), QByteArray("second"));
    // Downloads is not created when nothing is saved as a file.
    QVERIFY(!QDir(m_downloads).exists());

    // A TIFF that came along is kept as sent; an unknown kind is clipboard content too.
    const Message withTiff =
        message(u"something-new"_s,
                {part(u"public.png"_s, 0, 3), part(u"public.tiff"_s, 0, 4), part(u"public.html"_s, 0, 6)});
    QVERIFY(Clipboard::apply(withTiff, QUrl::fromLocalFile(dataFile(m_tmp, "PNGTIFF<i>x</i>")), pasteboard,
                             m_downloads)
                .isEmpty());
    // The bytes sent as PNG are no real image here, so this value can only be the part that was
    // sent.
    QCOMPARE(pasteboard.content.first().data(u"image/tiff"_s), QByteArray("TIFF"));
    // HTML alone still pastes as text somewhere plain.
    QCOMPARE(pasteboard.content.first().data(u"text/plain"_s), QByteArray("x"));
}

void ClipboardApplyTest::pasteboardFailures_data()
{
    QTest::addColumn<QList<MessagePart>>("parts");
    QTest::addColumn<QByteArray>("bytes");
    // The parts claim 3 + 4 bytes and six have arrived. The first part is complete, yet it must
    // not reach the clipboard on its own.
    QTest::newRow("one byte short") << QList{part(u"public.utf8-plain-text"_s, 0, 3),
                                             part(u"public.html"_s, 0, 4)}
                                    << QByteArray("abc<b>");
    QTest::newRow("no type") << QList{part({}, 0, 3)} << QByteArray("abc");
    // The size is 2 to the power of 60, about a billion gigabytes. Reserving memory before
    // comparing the claim with the file would fail in a different way than the expected message.
    QTest::newRow("absurd size") << QList{part(u"public.png"_s, 0, qint64(1) << 60)} << QByteArray("abc");
}

void ClipboardApplyTest::pasteboardFailures()
{
    QFETCH(QList<MessagePart>, parts);
    QFETCH(QByteArray, bytes);
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.setString(u"before"_s));
    QCOMPARE(applyError(message(u"pasteboard"_s, parts), dataFile(m_tmp, bytes), pasteboard, m_downloads),
             u"The content arrived incomplete."_s);
    QCOMPARE(pasteboard.string(), u"before"_s);
}

// The one-pass reading of large HTML that has no text of its own.
void ClipboardApplyTest::htmlText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // A closing and an opening block tag next to each other make one line break, not two, and none
    // is left at the start or the end.
    QTest::newRow("blocks and breaks")
        << u"<p>One &amp; two</p><p>three<br>four</p><div>five</div>"_s << u"One & two\nthree\nfour\nfive"_s;
    // Everything up to the matching end tag is skipped, including the "<p>" inside the script's
    // string, and tag names match in capitals too.
    QTest::newRow("script, style and comments")
        << u"<style>p{}</style><SCRIPT>x('<p>')</SCRIPT><!-- <p>x</p> --><b>bold</b> end"_s << u"bold end"_s;
    QTest::newRow("white space") << u"  a \n\t b  "_s << u"a b"_s;
    // Numeric references work in decimal and in hexadecimal, also above U+FFFF, where a QString
    // needs two code units. An unknown name stays as it was written.
    QTest::newRow("references") << u"&#233;&#x1F600; &lt;&bogus; &nbsp;x"_s
                                << u"\u00e9\U0001F600 <&bogus;  x"_s;
    // A tag that never closes is dropped up to the end of the input.
    QTest::newRow("unclosed tag") << u"text<b"_s << u"text"_s;
}

void ClipboardApplyTest::htmlText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(ClipboardTypes::htmlText(html), text);
}

// A representation over the limit is saved as a file; what fits still goes to the clipboard,
// and the clipboard holds the files when nothing else is left for it.
void ClipboardApplyTest::oversizedContent_data()
{
    QTest::addColumn<QList<MessagePart>>("parts");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("saved");     // name=content
    QTest::addColumn<QStringList>("clipboard"); // MIME=content, or "files"
    const QString plain = u"public.utf8-plain-text"_s;
    const QString html = u"public.html"_s;
    // The test passes a limit of 4 bytes, and the limit itself still fits: four bytes go to the
    // clipboard, five become a file.
    QTest::newRow("at the limit") << QList{part(plain, 0, 4)} << QByteArray("hell") << QStringList{}
                                  << QStringList{u"text/plain=hell"_s};
    QTest::newRow("text over the limit") << QList{part(plain, 0, 5)} << QByteArray("hello")
                                         << QStringList{u"Text.txt=hello"_s} << QStringList{u"files"_s};
    // Each representation is measured on its own: nine bytes of HTML are saved as a file while the
    // two bytes of text are still put on the clipboard.
    QTest::newRow("rich text over, its text under")
        << QList{part(plain, 0, 2), part(html, 0, 9)} << QByteArray("hi<b>hi</b>")
        << QStringList{u"Text.html=<b>hi</b>"_s} << QStringList{u"text/plain=hi"_s};
    QTest::newRow("both over") << QList{part(html, 0, 9), part(plain, 0, 5)} << QByteArray("<b>hi</b>hello")
                               << QStringList{u"Text.html=<b>hi</b>"_s, u"Text.txt=hello"_s}
                               << QStringList{u"files"_s};
}

void ClipboardApplyTest::oversizedContent()
{
    QFETCH(QList<MessagePart>, parts);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, clipboard);
    MemoryPasteboard pasteboard;
    const QList<QUrl> files =
        Clipboard::apply(message(u"pasteboard"_s, parts), QUrl::fromLocalFile(dataFile(m_tmp, bytes)),
                         pasteboard, m_downloads, 4);
    QStringList found;
    for (const QUrl& file : files)
        found.append(file.fileName() + u'=' + QString::fromUtf8(readFile(file.toLocalFile())));
    QCOMPARE(found, saved);
    if (clipboard == QStringList{u"files"_s}) {
        QCOMPARE(pasteboard.fileUrls(), files);
        return;
    }
    QStringList held;
    // value(0) gives an empty item when the pasteboard holds none, so the comparison fails instead
    // of the index running out of range.
    for (const auto& [type, data] : pasteboard.content.value(0).representations)
        held.append(type + u'=' + QString::fromUtf8(data));
    QCOMPARE(held, clipboard);
}

// Only one web or mail address arrives as a link, written back in its encoded form;
// anything else, above all something that would put a file on the clipboard, is refused.
void ClipboardApplyTest::receivedLinks_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QByteArray>("expected"); // empty: refused
    QTest::newRow("https") << QByteArray("https://example.com/a?b=c")
                           << QByteArray("https://example.com/a?b=c");
    // The scheme comes back in small letters because the link is written from the parsed URL and
    // not from the bytes that arrived.
    QTest::newRow("scheme in capitals")
        << QByteArray("HTTP://example.com/") << QByteArray("http://example.com/");
    QTest::newRow("encoded space") << QByteArray("https://example.com/a%20b")
                                   << QByteArray("https://example.com/a%20b");
    QTest::newRow("mailto") << QByteArray("mailto:a@example.com") << QByteArray("mailto:a@example.com");

    // A URI list holds one address per line, so passed on unchanged the second line would count as
    // a local file to paste.
    QTest::newRow("LF then a file") << QByteArray("https://example.com/\nfile:///home/u/secret.txt")
                                    << QByteArray();
    QTest::newRow("CR then a file") << QByteArray("https://example.com/\rfile:///home/u/secret.txt")
                                    << QByteArray();
    // The length is given because a QByteArray made from a plain literal would end at the NUL and
    // lose the part being tested.
    QTest::newRow("NUL then a file") << QByteArray("https://example.com/\0file:///home/u/secret.txt", 47)
                                     << QByteArray();
    QTest::newRow("trailing CRLF") << QByteArray("https://example.com/\r\n") << QByteArray();
    QTest::newRow("tab") << QByteArray("https://example.com/\tx") << QByteArray();
    QTest::newRow("two URLs") << QByteArray("https://example.com/ https://example.org/") << QByteArray();
    QTest::newRow("leading space") << QByteArray(" https://example.com/") << QByteArray();
    // This and the next two rows spell out the UTF-8 bytes of U+00A0, U+2028 and U+202E,
    // characters that are hard or impossible to see in a link.
    QTest::newRow("no-break space") << QByteArray("https://example.com/\xc2\xa0") << QByteArray();
    QTest::newRow("line separator") << QByteArray("https://example.com/\xe2\x80\xa8x") << QByteArray();
    QTest::newRow("direction override")
        << QByteArray("https://example.com/\xe2\x80\xaetxt.exe") << QByteArray();
    // The byte 0xFF cannot occur in UTF-8, so the link cannot be decoded at all.
    QTest::newRow("not UTF-8") << QByteArray("https://example.com/\xff") << QByteArray();
    QTest::newRow("local file") << QByteArray("file:///etc/passwd") << QByteArray();
    QTest::newRow("script") << QByteArray("javascript:alert(1)") << QByteArray();
    QTest::newRow("other scheme") << QByteArray("smb://host/share") << QByteArray();
    QTest::newRow("web without host") << QByteArray("http:///etc/passwd") << QByteArray();
    QTest::newRow("relative path") << QByteArray("/etc/passwd") << QByteArray();
    QTest::newRow("relative name") << QByteArray("example.com/x") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void ClipboardApplyTest::receivedLinks()
{
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, expected);
    MemoryPasteboard pasteboard;
    QVERIFY(pasteboard.setString(u"before"_s));
    const Message m = message(u"pasteboard"_s, {part(u"public.url"_s, 0, link.size())});
    const QString data = dataFile(m_tmp, link);
    if (expected.isEmpty()) {
        // The expected warning is part of the check: Qt Test fails the test when an announced
        // message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"A received link was refused"_s));
        QCOMPARE(applyError(m, data, pasteboard, m_downloads),
                 u"The link that arrived is not a web or mail address."_s);
        QCOMPARE(pasteboard.string(), u"before"_s);
        return;
    }
    QVERIFY(Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, m_downloads).isEmpty());
    const PasteboardItem item = pasteboard.content.value(0);
    // Lines of a URI list end in CRLF, while the plain text is the address alone.
    QCOMPARE(item.data(u"text/uri-list"_s), std::optional(expected + "\r\n"));
    QCOMPARE(item.data(u"text/plain"_s), std::optional(expected));
    // This type is the address, a line feed and a title in UTF-16, with the address serving as its
    // own title. The length is doubled because it counts bytes, not code units.
    const QString moz = QString::fromLatin1(expected + '\n' + expected);
    QCOMPARE(item.data(u"text/x-moz-url"_s),
             std::optional(QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2)));
    QVERIFY(pasteboard.fileUrls().isEmpty());
}

// A hostile link next to text on the real clipboard: what the next "Send Clipboard"
// captures is the text alone, with nothing of the link's second line.
void ClipboardApplyTest::refusedLinkIsNotSentOn()
{
    if (QGuiApplication::platformName() != "xcb"_L1)
        QSKIP("needs an X server (run inside scripts/test-env)");
    const QByteArray text = "see this";
    const QByteArray link = "https://example.com/\nfile:///home/u/secret.txt";
    const Message m = message(u"pasteboard"_s, {part(u"public.utf8-plain-text"_s, 0, text.size()),
                                                part(u"public.url"_s, 0, link.size())});
    ClipboardPasteboard pasteboard;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"A received link was refused"_s));
    // Nothing is thrown here, unlike in receivedLinks(): the text is still there to apply, so the
    // link is dropped with a warning.
    Clipboard::apply(m, QUrl::fromLocalFile(dataFile(m_tmp, text + link)), pasteboard, m_downloads);
    QVERIFY(!xclipOut(u"text/uri-list"_s).contains("file:"));

    // waitFor() runs the event loop until the capture is done.
    const ClipboardPayload payload = QCoro::waitFor(Clipboard::capture(pasteboard));
    QCOMPARE(payload.kind, u"pasteboard"_s);
    QCOMPARE(payload.parts.size(), 1);
    QCOMPARE(payload.parts.first().type, std::optional(u"public.utf8-plain-text"_s));
    QCOMPARE(payload.read(0, payload.size()), text);

    // A good link travels on as itself.
    const QByteArray good = "https://example.com/a?b=c";
    const Message linkOnly = message(u"pasteboard"_s, {part(u"public.url"_s, 0, good.size())});
    Clipboard::apply(linkOnly, QUrl::fromLocalFile(dataFile(m_tmp, good)), pasteboard, m_downloads);
    QCOMPARE(xclipOut(u"text/uri-list"_s), good + "\r\n");
    const ClipboardPayload again = QCoro::waitFor(Clipboard::capture(pasteboard));
    QCOMPARE(again.kind, u"pasteboard"_s);
    QStringList types;
    // Capturing may add other types beside the link, so the test asks whether the link is among
    // them and does not compare the whole list.
    for (const MessagePart& p : again.parts)
        types.append(p.type.value_or(QString()));
    QVERIFY2(types.contains(u"public.url"_s), qPrintable(types.join(u", "_s)));
    QVERIFY(again.read(0, again.size()).contains(good));
    QVERIFY(!again.read(0, again.size()).contains("file:"));
}

// Other applications read what was applied from the X11 clipboard.
void ClipboardApplyTest::realClipboard()
{
    if (QGuiApplication::platformName() != "xcb"_L1)
        QSKIP("needs an X server (run inside scripts/test-env)");
    const QByteArray png = encoded(QImage(3, 3, QImage::Format_RGB32), "PNG");
    // The umlaut and the sharp s take two bytes each in UTF-8. The part sizes below count bytes:
    // "grüße" is 7, not 5.
    const QByteArray rtf = "{\\rtf1\\ansi grüße}";
    const QByteArray text = "grüße";
    const QByteArray html = "<p>grüße</p>";
    const Message m =
        message(u"pasteboard"_s,
                {part(u"public.utf8-plain-text"_s, 0, text.size()), part(u"public.html"_s, 0, html.size()),
                 part(u"public.rtf"_s, 0, rtf.size()), part(u"public.png"_s, 0, png.size())});
    ClipboardPasteboard pasteboard;
    const QString data = dataFile(m_tmp, text + html + rtf + png);
    Clipboard::apply(m, QUrl::fromLocalFile(data), pasteboard, m_downloads);

    // X11 applications ask for text under this target name, not only under text/plain.
    QCOMPARE(xclipOut(u"UTF8_STRING"_s), text);
    QCOMPARE(xclipOut(u"text/html"_s), html);
    QCOMPARE(xclipOut(u"text/rtf"_s), rtf);
    QCOMPARE(xclipOut(u"text/richtext"_s), rtf);
    QCOMPARE(xclipOut(u"image/png"_s), png);
    // The TIFF is made from the PNG, so its exact bytes depend on the encoder and only the image
    // size is compared.
    QCOMPARE(QImage::fromData(xclipOut(u"image/tiff"_s), "TIFF").size(), QSize(3, 3));
}

void ClipboardApplyTest::realClipboardFiles()
{
    if (QGuiApplication::platformName() != "xcb"_L1)
        QSKIP("needs an X server (run inside scripts/test-env)");
    const Message m = message(u"files"_s, {part({}, 0, 2, u"a b.txt"_s)});
    ClipboardPasteboard pasteboard;
    const QList<QUrl> saved =
        Clipboard::apply(m, QUrl::fromLocalFile(dataFile(m_tmp, "hi")), pasteboard, m_downloads);
    const QByteArray uri = saved.first().toEncoded();
    // The space has to be percent-encoded, as both clipboard formats below carry the URL in this
    // form.
    QVERIFY(uri.endsWith("a%20b.txt"));
    // trimmed() takes off the line end that a URI list carries. The GNOME format is compared as it
    // is, so it must not end in a line break.
    QCOMPARE(xclipOut(u"text/uri-list"_s).trimmed(), uri);
    QCOMPARE(xclipOut(u"x-special/gnome-copied-files"_s), "copy\n" + uri);
}

// Unlike the guiless variant this creates a GUI application, which the clipboard, the images and
// platformName() need.
QTEST_MAIN(ClipboardApplyTest)
#include "ClipboardApplyTest.moc"
