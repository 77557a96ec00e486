/*
 * Runs two accounts in this process against a separate server process and checks that what ann
 * sends from an in-memory pasteboard reaches bob's X clipboard, Downloads folder and
 * notifications. Tests put content on ann's pasteboard, send it while the event loop spins for
 * both sides, then read bob's clipboard back through an external xclip process. The command-line
 * test adds a third person whose app runs as its own process. Server, accounts and folders are set
 * up once and carry over from test to test in slot order, so the tests look at the newest entry or
 * at counts taken just before a send, not at absolute totals.
 */
#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/AccountAPI.h"
#include "stores/Account.h"
#include "support/AppProcess.h"
#include "support/CommandRun.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <exception>

using namespace Qt::StringLiterals;

// QTest stores data-table values in QVariant, so a PasteboardItem column needs this declaration,
// at global scope and ahead of the addColumn and QFETCH calls that use the type.
Q_DECLARE_METATYPE(PasteboardItem)

namespace {

// One person: an account with its own data folder, keyring and Downloads.
struct Person
{
    // The account is declared last so that it is destroyed first, while the folder and the objects
    // passed to its constructor still exist. These also survive quit(), which lets relaunch() find
    // the same state and lets tests count notifications across a restart.
    QTemporaryDir folder;
    MemoryCredentialStore credentials;
    RecordingNotificationCenter notifications;
    RecordingBanner banner;
    RecordingWorkspace workspace;
    std::unique_ptr<Account> account;

    QString downloads() const { return folder.filePath(u"Downloads"_s); }

    // Gets the one-time code straight from the reply to the code request, so no mail is read.
    // Returns false if the request fails or the reply carries no code, and also if the sign-in
    // itself fails. The account object exists in either case.
    bool signIn(const QUrl& server, const QString& email)
    {
        account = std::make_unique<Account>(folder.filePath(u"Velloq/Account.json"_s), credentials,
                                            notifications, banner, workspace);
        // The folder is created here once. relaunch() points the new account at the same path and
        // relies on it being there.
        QDir().mkpath(downloads());
        account->setDownloads(downloads());
        const auto request = run(AccountAPI(server).codeRequest(email)).value;
        if (!request || !request->code)
            return false;
        return run(account->signIn(email, *request->code)).value.has_value();
    }

    // Quits as the app does at termination: the service hears at once that this user is gone.
    void quit()
    {
        account->stop();
        account.reset();
    }

    // Starts again on the same data folder and keyring, as the app does at its next launch.
    void relaunch(Pasteboard& pasteboard)
    {
        // No sign-in follows: the new account has to find its session through the same file path
        // and credential store that signIn() used.
        account = std::make_unique<Account>(folder.filePath(u"Velloq/Account.json"_s), credentials,
                                            notifications, banner, workspace);
        account->setDownloads(downloads());
        account->setPasteboard(&pasteboard);
        account->start();
    }
};

// What the X clipboard serves for `target` (plain text by default), read by another client
// while this process, the owner, keeps serving it.
QByteArray xclip(const QString& target = {})
{
    QStringList arguments{u"-o"_s, u"-selection"_s, u"clipboard"_s};
    if (!target.isEmpty())
        arguments << u"-t"_s << target;
    QProcess tool;
    QEventLoop loop;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 20 seconds if xclip hangs. It is also the way out when xclip cannot be
    // started, since finished is not emitted then. The result is whatever was printed so far,
    // possibly nothing, so the caller's comparison fails instead of the run hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    tool.start(u"xclip"_s, arguments);
    loop.exec();
    return tool.readAllStandardOutput();
}

// Asking for the special X target TARGETS makes the owner list the types it offers, which xclip
// prints one to a line.
QStringList targets()
{
    return QString::fromUtf8(xclip(u"TARGETS"_s)).split(u'\n', Qt::SkipEmptyParts);
}

PasteboardItem item(const QList<std::pair<QString, QByteArray>>& representations)
{
    PasteboardItem made;
    made.representations = representations;
    return made;
}

// A 7 by 5 opaque image whose pixels all differ, so a flipped, shifted or cropped copy cannot
// compare equal. The factors keep the channels in range: the last column gives red 6 * 36 = 216
// and the last row green 4 * 60 = 240.
QByteArray png()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 36, y * 60, 200, 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The same seed gives the same bytes, so a failing run can be repeated. The buffer is filled in
// whole 32-bit words and size / 4 rounds down, so size must be a multiple of 4: with 10, the last
// two bytes would stay uninitialized.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Creates missing parent folders first, so callers can pass nested paths. A short write counts as
// failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Relative path to (content, executable) of every file under `root`.
QMap<QString, std::pair<QByteArray, bool>> tree(const QString& root)
{
    QMap<QString, std::pair<QByteArray, bool>> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        found.insert(QDir(root).relativeFilePath(path),
                     {file.readAll(), bool(file.permissions() & QFileDevice::ExeOwner)});
    }
    return found;
}

} // namespace

class ExchangeE2ETest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    // The tests share both people, so bob's Downloads fills up over the run. The tests therefore
    // send files under names that no other test uses, and look for them under exactly those names.
    Person m_ann;
    Person m_bob;
    // The accounts are given pointers to these two pasteboards. Members are destroyed in reverse
    // order, so these would go before the people above; cleanupTestCase resets the accounts while
    // the pasteboards still exist.
    MemoryPasteboard m_annClipboard;
    ClipboardPasteboard m_bobClipboard;
    // A third person who uses the app and its command line.
    std::unique_ptr<AppProcess> m_catApp;

    const QString ann = u"ann@example.org"_s;
    const QString bob = u"bob@example.org"_s;

    // The message contents the service keeps on disk.
    QStringList blobs() const
    {
        QStringList found;
        QDirIterator it(m_server.dataDir() + u"/blobs"_s, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }

    // Sends ann's clipboard to bob and waits until bob has recorded it.
    bool deliver()
    {
        QSignalSpy annEnded(m_ann.account.get(), &Account::sendEnded);
        const qsizetype received = m_bob.account->exchanges().size();
        m_ann.account->send(bob);
        // wait() reports signals that arrive while it is waiting, so this depends on send()
        // returning before the send ends. Argument 1 of sendEnded tells whether it succeeded.
        if (!annEnded.wait(60000) || !annEnded.first().value(1).toBool())
            return false;
        return QTest::qWaitFor([&] { return m_bob.account->exchanges().size() > received; }, 60000);
    }

private slots:
    void initTestCase()
    {
        // The small chunk size makes modest payloads span several chunks: the 300000-byte PDF
        // below needs at least five. The cancel test's arithmetic also depends on this value.
        QVERIFY2(m_server.start({u"--dev"_s, u"--chunk-size"_s, u"64K"_s}), qPrintable(m_server.log()));
        // Set before the accounts are made, because their constructor is given no server address.
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
        QVERIFY(m_ann.signIn(m_server.baseUrl(), ann));
        QVERIFY(m_bob.signIn(m_server.baseUrl(), bob));
        m_ann.account->setPasteboard(&m_annClipboard);
        m_bob.account->setPasteboard(&m_bobClipboard);
        QVERIFY(run(m_ann.account->contactAdd(bob)).value.has_value());
        QVERIFY(run(m_bob.account->contactAdd(ann)).value.has_value());
    }

    // Mixes accented letters, a dash and a symbol outside Latin-1, so a wrong text encoding
    // anywhere on the way shows up in the comparison.
    void textArrivesInTheClipboardAndIsMarkedDelivered()
    {
        m_annClipboard.setString(u"Grüße from ann \u2014 ✓"_s);
        QVERIFY(deliver());
        QCOMPARE(QString::fromUtf8(xclip()), u"Grüße from ann \u2014 ✓"_s);
        const Exchange received = m_bob.account->exchanges().first();
        QCOMPARE(received.contact, ann);
        QCOMPARE(received.text, std::optional(u"Grüße from ann \u2014 ✓"_s));

        // Bob's acknowledgement reaches ann through her own inbox.
        QCOMPARE(m_ann.account->exchanges().first().contact, bob);
        // deliver() returns once bob has recorded the text, which can be before his
        // acknowledgement has travelled back, so this polls while the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(m_ann.account->exchanges().first().delivered == std::optional(true), 60000);
    }

    // The served column can hold more than was offered, because bob's side adds equivalents: RTF
    // appears under three type names, and a link also appears as plain text without its line
    // ending.
    void pasteboardContentArrivesWithItsTypes_data()
    {
        QTest::addColumn<PasteboardItem>("offered");
        // What bob's clipboard must serve, byte for byte.
        QTest::addColumn<PasteboardItem>("served");
        // Further types bob's clipboard must offer.
        QTest::addColumn<QStringList>("alsoOffered");
        // The phrase used inside the notification texts. The test capitalizes it where it begins a
        // sentence.
        QTest::addColumn<QString>("summary");

        const QByteArray html = "<p><b>Bold</b> and <i>plain</i> \xc3\xa9t\xc3\xa9</p>";
        const QByteArray rtf = "{\\rtf1\\ansi{\\b Bold} and {\\i plain} \\'e9t\\'e9}";
        QTest::newRow("text with HTML and RTF")
            << item({{u"text/plain"_s, "Bold and plain \xc3\xa9t\xc3\xa9"},
                     {u"text/html"_s, html},
                     {u"text/rtf"_s, rtf}})
            << item({{u"text/plain"_s, "Bold and plain \xc3\xa9t\xc3\xa9"},
                     {u"text/html"_s, html},
                     {u"text/rtf"_s, rtf},
                     {u"application/rtf"_s, rtf},
                     {u"text/richtext"_s, rtf}})
            << QStringList{} << u"text"_s;
        // The TIFF is for applications that paste only TIFF.
        QTest::newRow("PNG") << item({{u"image/png"_s, png()}}) << item({{u"image/png"_s, png()}})
                             << QStringList{u"image/tiff"_s} << u"an image"_s;
        // Bytes above 127 and a random body make any text conversion or lost chunk visible.
        const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + randomBytes(300000, 7) + "\n%%EOF\n";
        QTest::newRow("PDF") << item({{u"application/pdf"_s, pdf}}) << item({{u"application/pdf"_s, pdf}})
                             << QStringList{} << u"a PDF"_s;
        const QByteArray link = "https://example.org/docs/a%20b?page=2#top";
        QTest::newRow("link") << item({{u"text/uri-list"_s, link + "\r\n"}})
                              << item({{u"text/uri-list"_s, link + "\r\n"}, {u"text/plain"_s, link}})
                              << QStringList{u"text/x-moz-url"_s} << u"a link"_s;
    }

    void pasteboardContentArrivesWithItsTypes()
    {
        QFETCH(PasteboardItem, offered);
        QFETCH(PasteboardItem, served);
        QFETCH(QStringList, alsoOffered);
        QFETCH(QString, summary);

        m_annClipboard.content = {offered};
        QVERIFY(deliver());

        const QStringList offers = targets();
        for (const auto& [type, bytes] : served.representations)
            QCOMPARE(xclip(type), bytes);
        for (const QString& type : alsoOffered)
            QVERIFY2(offers.contains(type), qPrintable(offers.join(u' ')));
        // The TIFF is made on the receiving side, so there are no original bytes to match. Pixels
        // are compared instead, after converting both images to one format, since QImage equality
        // also takes the format into account. Decoding needs Qt's TIFF image plugin; without it
        // the image is null and the check fails.
        if (alsoOffered.contains(u"image/tiff"_s)) {
            const QImage tiff = QImage::fromData(xclip(u"image/tiff"_s), "TIFF");
            const QImage original = QImage::fromData(*offered.data(u"image/png"_s), "PNG");
            QVERIFY(!tiff.isNull());
            QCOMPARE(tiff.convertToFormat(QImage::Format_ARGB32),
                     original.convertToFormat(QImage::Format_ARGB32));
        }

        // Read without further waiting, so both notifications must have been posted by the time
        // deliver() returns.
        const auto& received = m_bob.notifications.posted.last();
        QCOMPARE(received.title, u"New content in your clipboard from %1"_s.arg(ann));
        QCOMPARE(received.body, u"Paste %1 anywhere."_s.arg(summary));
        const auto& sent = m_ann.notifications.posted.last();
        QCOMPARE(sent.title, u"Sent to %1"_s.arg(bob));
        // For the PDF row, "a PDF" becomes "A PDF is in their clipboard."
        QCOMPARE(sent.body, summary.left(1).toUpper() + summary.mid(1) + u" is in their clipboard."_s);
    }

    void filesArriveInDownloadsAndOnTheClipboard()
    {
        QTemporaryDir source;
        // A space and accented letters in the names test both the saved file names and the
        // percent-encoding of the clipboard URLs. The 200000-byte file spans several chunks.
        const QList<std::pair<QString, QByteArray>> files = {
            {u"notes.txt"_s, "first file\n"},
            {u"photo data.bin"_s, randomBytes(200000, 3)},
            {u"Résumé.pdf"_s, "%PDF-1.4\n" + randomBytes(1000, 4)},
        };
        QList<QUrl> urls;
        for (const auto& [name, bytes] : files) {
            QVERIFY(writeFile(source.filePath(name), bytes));
            urls.append(QUrl::fromLocalFile(source.filePath(name)));
        }
        m_annClipboard.writeFileUrls(urls);
        QVERIFY(deliver());

        QList<QUrl> expected;
        for (const auto& [name, bytes] : files) {
            QFile arrived(m_bob.downloads() + u'/' + name);
            QVERIFY2(arrived.open(QIODevice::ReadOnly), qPrintable(arrived.fileName()));
            QCOMPARE(arrived.readAll(), bytes);
            expected.append(QUrl::fromLocalFile(arrived.fileName()));
        }
        // File managers paste them from the clipboard, in the order they were sent.
        QList<QUrl> onClipboard;
        // Lines of a URI list end in CR LF, so splitting at LF leaves a CR that trimmed() removes,
        // and the empty piece after the last line is skipped. Decoding turns "photo%20data.bin"
        // back into the name with a space, matching the URLs built from local paths.
        for (const QByteArray& line : xclip(u"text/uri-list"_s).split('\n')) {
            if (!line.trimmed().isEmpty())
                onClipboard.append(QUrl::fromEncoded(line.trimmed()));
        }
        QCOMPARE(onClipboard, expected);
        QVERIFY(targets().contains(u"x-special/gnome-copied-files"_s));
        QCOMPARE(m_bob.notifications.posted.last().body, u"Saved to your Downloads folder: 3 files."_s);
    }

    void folderArrivesIdentical()
    {
        QTemporaryDir source;
        const QString root = source.filePath(u"project"_s);
        // The remainders spread the files over nested folders, while the number in the name keeps
        // paths unique. File 10 becomes level3/inner0/deep1/file10.txt and holds "10" repeated 11
        // times, so contents differ in length too.
        for (int i = 0; i < 999; ++i) {
            const QString path =
                root + u"/level%1/inner%2/deep%3/file%4.txt"_s.arg(i % 7).arg(i % 5).arg(i % 3).arg(i);
            QVERIFY(writeFile(path, QByteArray::number(i).repeated(1 + i % 64)));
        }
        QVERIFY(writeFile(root + u"/run.sh"_s, "#!/bin/sh\necho hi\n"));
        QFile tool(root + u"/run.sh"_s);
        tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);

        m_annClipboard.writeFileUrls({QUrl::fromLocalFile(root)});
        QVERIFY(deliver());
        const QString arrived = m_bob.downloads() + u"/project"_s;
        QVERIFY(QFileInfo(arrived).isDir());
        const auto expected = tree(root);
        // Counts the source first, 999 numbered files plus run.sh. Without this, two empty trees
        // would also compare equal.
        QCOMPARE(expected.size(), 1000);
        QCOMPARE(tree(arrived), expected);
        // Equal trees could both lack the executable bit, so this proves that it was set and came
        // across.
        QVERIFY(tree(arrived).value(u"run.sh"_s).second);
        QCOMPARE(m_bob.notifications.posted.last().body, u"Saved to your Downloads folder: project."_s);
    }

    void contentSentWhileOfflineArrivesAtNextStart()
    {
        m_bob.quit();
        // The notification recorder belongs to the person, not the account, so it can still be
        // read while bob has no account object.
        const qsizetype received = m_bob.notifications.posted.size();

        m_annClipboard.setString(u"for later"_s);
        QSignalSpy annEnded(m_ann.account.get(), &Account::sendEnded);
        m_ann.account->send(bob);
        QVERIFY(annEnded.wait(60000));
        // Sending to someone who is offline counts as success; argument 2 carries the explanation
        // shown to the sender.
        QVERIFY(annEnded.first().value(1).toBool());
        QCOMPARE(annEnded.first().value(2).toString(),
                 u"They will get text when Velloq is next open and signed in on their computer."_s);
        QCOMPARE(m_bob.notifications.posted.size(), received);

        m_bob.relaunch(m_bobClipboard);
        // Waits for the notification instead of calling deliver(), since the send finished long
        // before bob came back.
        QTRY_VERIFY_WITH_TIMEOUT(m_bob.notifications.posted.size() > received, 60000);
        QCOMPARE(m_bob.notifications.posted.last().body, u"Paste text anywhere."_s);
        QCOMPARE(m_bob.account->exchanges().first().text, std::optional(u"for later"_s));
        QCOMPARE(QString::fromUtf8(xclip()), u"for later"_s);
    }

    // Compares both people's notifications and exchanges with counts taken before the send, so
    // leftovers from earlier tests do not matter.
    void cancelMidSendLeavesNothingAndPostsNothing()
    {
        const QStringList blobsBefore = blobs();
        const qsizetype annPosted = m_ann.notifications.posted.size();
        const qsizetype bobPosted = m_bob.notifications.posted.size();
        const qsizetype annExchanges = m_ann.account->exchanges().size();
        const qsizetype bobExchanges = m_bob.account->exchanges().size();

        // 256 chunks of 64 KiB: the cancel lands after the first.
        m_annClipboard.content = {item({{u"application/pdf"_s, "%PDF-1.4\n" + randomBytes(16 << 20, 11)}})};
        double progress = 0;
        // Cancels once, at the first progress above zero, and keeps that fraction. The test on
        // progress == 0 stops later signals from cancelling again or overwriting it.
        const auto connection = connect(m_ann.account.get(), &Account::sendingChanged, this, [&] {
            const double now = m_ann.account->sending().value(bob);
            if (now > 0 && progress == 0) {
                progress = now;
                m_ann.account->cancelSend(bob);
            }
        });
        QSignalSpy annEnded(m_ann.account.get(), &Account::sendEnded);
        m_ann.account->send(bob);
        QVERIFY(annEnded.wait(60000));
        // The lambda refers to a local variable of this test, while ann's account goes on to live
        // beyond it.
        disconnect(connection);
        // Shows that the cancel came after some data had gone out but well before the end. One
        // chunk of 256 is about 0.004, so the bound of 0.5 leaves ample room for timing.
        QVERIFY(progress > 0 && progress < 0.5);
        QCOMPARE(annEnded.first().value(1).toBool(), false);
        // A cancelled send ends as unsuccessful but with an empty message, unlike one that has
        // something to tell the user.
        QCOMPARE(annEnded.first().value(2).toString(), QString());

        // The service holds nothing for bob, not even the chunks that had arrived.
        const AccountAPI bobClient(m_server.baseUrl(), m_bob.account->saved()->token);
        const auto inbox = run(bobClient.inbox(0)).value;
        QVERIFY(inbox);
        QVERIFY(inbox->messages.isEmpty());
        // Looks for new blobs only. Comparing the two lists for equality would also fail if an
        // older blob had been removed meanwhile.
        for (const QString& blob : blobs())
            QVERIFY2(blobsBefore.contains(blob), qPrintable(blob));

        QCOMPARE(m_ann.notifications.posted.size(), annPosted);
        QCOMPARE(m_bob.notifications.posted.size(), bobPosted);
        QCOMPARE(m_ann.account->exchanges().size(), annExchanges);
        QCOMPARE(m_bob.account->exchanges().size(), bobExchanges);
        QVERIFY(m_ann.account->sending().isEmpty());
    }

    // `velloq send` as a user types it, handed to the running app of a third person.
    void commandLineSendsThroughTheRunningApp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("received");
        QTest::newRow("standard input") << QStringList{u"-"_s} << QByteArray("typed\nby cat \xe2\x9c\x93\n")
                                        << u"Text is in their clipboard."_s << u"Paste text anywhere."_s;
        // Items are counted as named on the command line: the album folder holds 12 tracks but
        // counts as one, which together with report.txt makes 2.
        QTest::newRow("a file and a folder") << QStringList{u"report.txt"_s, u"album"_s} << QByteArray()
                                             << u"Saved to their Downloads folder: 2 files."_s
                                             << u"Saved to your Downloads folder: 2 files."_s;
    }

    void commandLineSendsThroughTheRunningApp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, sent);
        QFETCH(QString, received);
        const QString cat = u"cat@example.org"_s;

        // Runs for the first data row and is kept for later ones, so the app stays signed in and
        // the contacts are added once.
        if (!m_catApp) {
            m_catApp = std::make_unique<AppProcess>();
            m_catApp->environment().insert(u"VELLOQ_SERVER"_s, m_server.baseUrl().toString());
            QVERIFY2(m_catApp->start(), qPrintable(m_catApp->log()));
            const CommandRun login = velloq({u"account"_s, u"login"_s, cat}, m_catApp->environment());
            QVERIFY2(login.code == 0, qPrintable(login.err));
            QCOMPARE(velloq({u"contacts"_s, u"add"_s, bob}, m_catApp->environment()).code, 0);
            QVERIFY(run(m_bob.account->contactAdd(cat)).value.has_value());
        }
        // The command's own data folder holds no sign-in: only the app can send.
        QTemporaryDir elsewhere;
        // A copy of the app's environment with a different data folder, so the command still sees
        // the same server address and other settings.
        QProcessEnvironment environment = m_catApp->environment();
        environment.insert(u"XDG_DATA_HOME"_s, elsewhere.path());

        QTemporaryDir source;
        QVERIFY(writeFile(source.filePath(u"report.txt"_s), "quarterly\n" + randomBytes(100000, 5)));
        // Track 5 lands in album/disc1/track5.ogg. The loop index is also the seed, so swapped
        // tracks would be noticed.
        for (int i = 0; i < 12; ++i)
            QVERIFY(writeFile(source.filePath(u"album/disc%1/track%2.ogg"_s.arg(i % 2).arg(i)),
                              randomBytes(5000, i)));
        QStringList paths;
        // "-" stands for standard input and is passed through unchanged; other arguments become
        // full paths in the source folder.
        for (const QString& argument : arguments)
            paths.append(argument == "-"_L1 ? argument : source.filePath(argument));

        const qsizetype before = m_bob.notifications.posted.size();
        const CommandRun sending = velloq(QStringList{u"send"_s, bob} + paths, environment, input);
        QVERIFY2(sending.code == 0, qPrintable(sending.err + m_catApp->log()));
        QCOMPARE(sending.out, sent + u'\n');

        // The command can return before bob has received anything. He lives in this process, so
        // the event loop must keep running for him to do so.
        QTRY_VERIFY_WITH_TIMEOUT(m_bob.notifications.posted.size() > before, 60000);
        QCOMPARE(m_bob.notifications.posted.last().title,
                 u"New content in your clipboard from %1"_s.arg(cat));
        QCOMPARE(m_bob.notifications.posted.last().body, received);
        // The file row has no input and skips this. For the text row the final newline must
        // survive as well.
        if (!input.isEmpty())
            QCOMPARE(xclip(), input);
        for (const QString& argument : arguments) {
            if (argument == "-"_L1)
                continue;
            const QString arrived = m_bob.downloads() + u'/' + argument;
            if (QFileInfo(source.filePath(argument)).isDir()) {
                QCOMPARE(tree(arrived), tree(source.filePath(argument)));
            } else {
                QFile original(source.filePath(argument));
                QFile copy(arrived);
                QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
                QCOMPARE(copy.readAll(), original.readAll());
            }
        }
    }

    void cleanupTestCase()
    {
        // Running a single test by name can leave the app unstarted, so there may be nothing to
        // terminate. An exit code of 0 shows that the app shut down normally.
        if (m_catApp)
            QCOMPARE(m_catApp->terminate(), 0);
        // Neither loop may outlive the service.
        m_ann.account.reset();
        m_bob.account.reset();
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(ExchangeE2ETest)
#include "ExchangeE2ETest.moc"
