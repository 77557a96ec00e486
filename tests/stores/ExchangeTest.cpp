/*
 * Tests how one copied or received item is titled, encoded and kept in an account's history. The
 * title and codec tests work on values built by entry() and need no account. The history tests put
 * a sign-in and sometimes a history file on disk, then have load() build an Account that reads
 * them. They record entries through it and compare its memory with the file. Folder and
 * credentials are shared by all test methods, so init() clears both files and the credential
 * entries before each one.
 */
#include "core/Exchange.h"
#include "core/JsonFile.h"
#include "platform/MemoryCredentialStore.h"
#include "stores/Account.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The number drives everything that varies: even numbers are sent, odd ones received, the text is
// the number itself, and each step is one second later. entry(contact, 16) is thus a sent item
// with text "16", newer than entry(contact, 15). The default owner has to match the email written
// by signedInOnDisk(), because loading filters on it.
Exchange entry(const QString& contact, int number, std::optional<QString> owner = u"me@example.com"_s)
{
    Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.owner = std::move(owner);
    exchange.contact = contact;
    exchange.sent = number % 2 == 0;
    exchange.date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + number * 1000LL, QTimeZone::utc());
    exchange.kind = u"pasteboard"_s;
    exchange.summary = u"some text"_s;
    exchange.text = QString::number(number);
    return exchange;
}

QList<QUrl> files(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

} // namespace

class ExchangeTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // An Account is built on these objects but does not own them. The credentials have to outlive
    // one account so that a second load() in the same test still finds the token.
    MemoryCredentialStore m_credentials;
    RecordingNotificationCenter m_notifications;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;

    QString archive() const { return m_folder.filePath(u"Velloq/Account.json"_s); }
    QString history() const { return m_folder.filePath(u"Velloq/Exchanges.json"_s); }

    // Each call builds a new Account on the same paths, so calling it again after dropping the
    // first account acts as a restart of the program.
    std::unique_ptr<Account> load()
    {
        auto account =
            std::make_unique<Account>(archive(), m_credentials, m_notifications, m_banner, m_workspace);
        // Waits only when loading is still under way. A spy created after the signal has already
        // fired would sit out the full ten seconds.
        if (!account->isLoaded())
            QSignalSpy(account.get(), &Account::loaded).wait(10000);
        return account;
    }

    // A saved sign-in of me@example.com, as sign-in leaves it.
    void signedInOnDisk()
    {
        // The server and email appear twice, in the account file and in the token's key. Both
        // places must agree, or the account would look for its token under another key.
        const QUrl server(u"http://127.0.0.1:1"_s);
        JsonFile::write(archive(), "{\"email\":\"me@example.com\",\"server\":\"http://127.0.0.1:1\"}");
        m_credentials.entries.insert(
            {QString::fromLatin1(Account::tokenService), Account::tokenKey(server, u"me@example.com"_s)},
            u"token"_s);
    }

private slots:
    // Qt Test runs this before each test function and each data row. Removing a file that is not
    // there merely returns false, so the first run needs no special case.
    void init()
    {
        QFile::remove(archive());
        QFile::remove(history());
        m_credentials.entries.clear();
    }

    void title_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");

        const QStringList none;
        const QString fifty(50, u'a');
        QTest::newRow("two lines") << std::optional(u"first\nsecond"_s) << none << u"pasteboard"_s
                                   << u"first"_s;
        QTest::newRow("fifty letters")
            << std::optional(fifty) << none << u"pasteboard"_s << QString(40, u'a') + u"…"_s;
        // Forty is the last length that stays whole. The row above has 50 letters and is cut to 40
        // plus an ellipsis, so the ellipsis comes on top of the forty.
        QTest::newRow("exactly forty")
            << std::optional(QString(40, u'b')) << none << u"pasteboard"_s << QString(40, u'b');
        // Empty lines are skipped and the first line with content is trimmed: "\n\n  hello
        // \nworld" gives "hello".
        QTest::newRow("empty first line")
            << std::optional(u"\n\n  hello  \nworld"_s) << none << u"pasteboard"_s << u"hello"_s;
        QTest::newRow("crlf") << std::optional(u"\r\nline\r\nnext"_s) << none << u"pasteboard"_s << u"line"_s;
        QTest::newRow("unicode separators")
            << std::optional(u"\u2028\u0085one\u2029two\x0bthree"_s) << none << u"pasteboard"_s << u"one"_s;
        // The literal is split because "a" is a hex digit: written in one piece, \x0ca would be
        // read as a single character.
        QTest::newRow("vertical tab and form feed") << std::optional(u"\x0b\x0c"
                                                                     "a"_s)
                                                    << none << u"pasteboard"_s << u"a"_s;
        QTest::newRow("horizontal spaces trimmed")
            << std::optional(u"\t\u00a0\u2003text\u3000 "_s) << none << u"pasteboard"_s << u"text"_s;
        // With no line to pick, the text comes back unchanged instead of falling through to the
        // kind.
        QTest::newRow("only newlines") << std::optional(u"\n\n"_s) << none << u"pasteboard"_s << u"\n\n"_s;
        // 41 family emoji (each several code points) count as 41 characters.
        const QString family = u"👨‍👩‍👧"_s;
        QString families;
        for (int i = 0; i < 41; ++i)
            families += family;
        // The limit counts what a reader sees as one character. One family is 8 UTF-16 units, so
        // the expected title keeps 40 * 8 = 320 of the 328 units and then adds the ellipsis.
        // Cutting by units would split an emoji.
        QTest::newRow("grapheme clusters") << std::optional(families) << none << u"pasteboard"_s
                                           << families.left(40 * family.size()) + u"…"_s;
        QString accents;
        for (int i = 0; i < 40; ++i)
            accents += u"e\u0301"_s;
        // Each accented letter is two code units, so these 40 characters take 80 units and must
        // still stay uncut.
        QTest::newRow("combining marks, forty")
            << std::optional(accents) << none << u"pasteboard"_s << accents;
        QTest::newRow("one file") << std::optional<QString>() << QStringList{u"/home/u/Report.pdf"_s}
                                  << u"files"_s << u"Report.pdf"_s;
        // The first file gives the name and the rest are counted: three files make "and 2 more".
        QTest::newRow("three files") << std::optional<QString>()
                                     << QStringList{u"/a/one.txt"_s, u"/a/two.txt"_s, u"/a/three.txt"_s}
                                     << u"files"_s << u"one.txt and 2 more"_s;
        QTest::newRow("folder") << std::optional<QString>() << QStringList{u"/a/Photos/"_s} << u"files"_s
                                << u"Photos"_s;
        // A text that is present but empty counts as no text, so the file name is used.
        QTest::newRow("empty text uses files")
            << std::optional(QString()) << QStringList{u"/a/x.png"_s} << u"files"_s << u"x.png"_s;
        // With no text, no files and no summary, the capitalised kind is the last resort.
        QTest::newRow("kind") << std::optional<QString>() << none << u"pasteboard"_s << u"Pasteboard"_s;
        QTest::newRow("kind files") << std::optional<QString>() << none << u"files"_s << u"Files"_s;
    }

    // Content without text or files is named for what arrived, not for the message kind.
    void titleOfOtherContent_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("title");
        QTest::newRow("image") << u"an image"_s << u"Image"_s;
        QTest::newRow("text") << u"text"_s << u"Text"_s;
        QTest::newRow("PDF") << u"a PDF"_s << u"PDF"_s;
        QTest::newRow("video") << u"a video"_s << u"Video"_s;
    }

    // entry() leaves the kind at "pasteboard" and the files empty, so once the text is removed the
    // title can only come from the summary. A leading article is dropped and the first letter
    // raised: "an image" becomes "Image", while "a PDF" keeps its capitals.
    void titleOfOtherContent()
    {
        QFETCH(QString, summary);
        Exchange exchange = entry(u"a@example.com"_s, 1);
        exchange.text.reset();
        exchange.summary = summary;
        QTEST(exchange.title(), "title");
    }

    void title()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QStringList, paths);
        QFETCH(QString, kind);
        Exchange exchange = entry(u"a@example.com"_s, 1);
        exchange.text = text;
        exchange.files = files(paths);
        exchange.kind = kind;
        // entry() fills in a summary, which would win over the kind in the last two rows if it
        // stayed.
        exchange.summary.clear();
        QTEST(exchange.title(), "title");
    }

    void codecRoundTripAndShape()
    {
        Exchange full = entry(u"a@example.com"_s, 2);
        // Dates are stored as seconds since the start of 2001 in UTC, with fractions. One and a
        // half seconds past that moment must therefore be written as 1.5, and the half second must
        // survive the round trip.
        full.date = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), QTimeZone::utc());
        full.files = files({u"/tmp/a b ü.txt"_s});
        full.messageId = u"m1"_s;
        full.delivered = true;
        Exchange bare = entry(u"b@example.com"_s, 3, std::nullopt);
        bare.text.reset();

        const QByteArray bytes = Exchange::encodeList({full, bare});
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        const QJsonObject first = array.at(0).toObject();
        QCOMPARE(first.value(u"date"_s).toDouble(), 1.5);
        QCOMPARE(first.value(u"id"_s).toString(), full.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(first.value(u"files"_s).toArray().at(0).toString(), u"file:///tmp/a%20b%20%C3%BC.txt"_s);
        const QJsonObject second = array.at(1).toObject();
        // Optional values that are not set leave their key out altogether; they are not written as
        // null.
        for (const char* absent : {"owner", "text", "messageId", "delivered"})
            QVERIFY2(!second.contains(QLatin1String(absent)), absent);
        QCOMPARE(second.value(u"files"_s).toArray(), QJsonArray());

        const auto decoded = Exchange::decodeList(bytes);
        QVERIFY(decoded);
        QCOMPARE(*decoded, (QList<Exchange>{full, bare}));
    }

    void decodeRefusesWholeFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The rows each spoil one detail of this valid entry. QByteArray::replace works in place,
        // hence the copy made before each change.
        const QByteArray good =
            "{\"id\":\"0F5C3E7A-0000-4000-8000-000000000001\",\"contact\":\"a\",\"sent\":true,"
            "\"date\":1.5,\"kind\":\"files\",\"summary\":\"1 file\",\"files\":[]}";
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("object") << QByteArray("{}");
        QTest::newRow("missing contact") << QByteArray(good).replace("\"contact\":\"a\",", "");
        QTest::newRow("iso date") << QByteArray(good).replace("1.5", "\"2024-01-01T00:00:00Z\"");
        QTest::newRow("bad id") << QByteArray(good).replace("0F5C3E7A-0000-4000-8000-000000000001", "x");
        QTest::newRow("sent as text") << QByteArray(good).replace("true", "\"yes\"");
        QTest::newRow("relative file") << QByteArray(good).replace("[]", "[\"a.txt\"]");
        QTest::newRow("one bad of two") << "[" + good + ",{\"id\":1}]";
        // Proves that the unspoiled entry decodes. Without this, the rows could be refused for
        // some flaw they all share.
        QVERIFY(Exchange::decodeList("[" + good + "]"));
    }

    void decodeRefusesWholeFile()
    {
        QFETCH(QByteArray, json);
        // Rows holding a bare entry are wrapped into a list here, while those starting with a
        // bracket already are one. The "object" row is thus decoded as [{}].
        QVERIFY(!Exchange::decodeList(json.startsWith('[') ? json : "[" + json + "]"));
    }

    // The limit applies to each contact separately. Sixteen entries for one contact push out its
    // oldest, number 1, and leave 16 down to 2, newest first. The entry for the second contact
    // removes nothing and leads the full list, as it is the newest.
    void recordKeepsFifteenNewestPerContact()
    {
        signedInOnDisk();
        auto account = load();
        QCOMPARE(account->email(), std::optional(u"me@example.com"_s));
        QSignalSpy changed(account.get(), &Account::exchangesChanged);

        for (int i = 1; i <= 16; ++i)
            account->record(entry(u"a@example.com"_s, i));
        account->record(entry(u"b@example.com"_s, 17));
        // One signal for each recorded entry, 16 + 1, including the one that pushes an old entry
        // out.
        QCOMPARE(changed.size(), 17);

        const QList<Exchange> withA = account->exchanges(u"a@example.com"_s);
        QCOMPARE(withA.size(), 15);
        QCOMPARE(withA.first().text, std::optional(u"16"_s));
        QCOMPARE(withA.last().text, std::optional(u"2"_s));
        QCOMPARE(account->exchanges().first().contact, u"b@example.com"_s);
        // Contacts are compared by exact case, so a capital B finds nothing.
        QCOMPARE(account->exchanges(u"B@example.com"_s).size(), 0);
        QCOMPARE(account->exchanges(u"nobody@example.com"_s), QList<Exchange>());

        // Saved as it stands in memory, private to the user.
        const auto saved = Exchange::decodeList(JsonFile::read(history()));
        QVERIFY(saved);
        QCOMPARE(*saved, account->exchanges());
        struct stat info
        {};
        QCOMPARE(::stat(QFile::encodeName(history()).constData(), &info), 0);
        // The mask strips the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        QCOMPARE(info.st_mode & 0777, 0600u);

        // And read back at the next launch.
        account.reset();
        QCOMPARE(load()->exchanges(), *saved);
    }

    void loadKeepsOnlyTheSavedAccountsEntries()
    {
        signedInOnDisk();
        const QList<Exchange> mixed{entry(u"a@example.com"_s, 1),
                                    entry(u"a@example.com"_s, 2, u"other@example.com"_s),
                                    entry(u"b@example.com"_s, 3, std::nullopt), entry(u"b@example.com"_s, 4)};
        JsonFile::write(history(), Exchange::encodeList(mixed));
        auto account = load();
        // Entries of another owner and entries without an owner are both left out. The remaining
        // two keep the order of the file, 1 before 4, so loading does not sort by date.
        QCOMPARE(account->exchanges(), (QList<Exchange>{mixed[0], mixed[3]}));

        // The next save drops the other account's entries from the file.
        account->record(entry(u"c@example.com"_s, 5));
        // Read straight after record() with no event loop in between, so the save has to be
        // complete by the time that call returns.
        const auto saved = Exchange::decodeList(JsonFile::read(history()));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 3);
        for (const Exchange& exchange : *saved)
            QCOMPARE(exchange.owner, std::optional(u"me@example.com"_s));
    }

    void historyOfAnotherAccountLoadsEmpty()
    {
        signedInOnDisk();
        JsonFile::write(history(),
                        Exchange::encodeList({entry(u"a@example.com"_s, 1, u"other@example.com"_s)}));
        // The account lives only for this statement. The check below therefore covers its
        // destruction as well as its loading: neither may rewrite the file.
        QVERIFY(load()->exchanges().isEmpty());
        // Left alone until the next save.
        QVERIFY(Exchange::decodeList(JsonFile::read(history()))->size() == 1);
    }

    void unreadableHistoryIsEmptyAndLeftAlone()
    {
        signedInOnDisk();
        JsonFile::write(history(), "[{\"id\":");
        auto account = load();
        QVERIFY(account->exchanges().isEmpty());
        QCOMPARE(JsonFile::read(history()), QByteArray("[{\"id\":"));
    }

    void unwritableHistoryKeepsMemory()
    {
        signedInOnDisk();
        QVERIFY(QDir().mkpath(history())); // a folder where the file should be
        auto account = load();
        // Has to be set before record(), which logs the failed save. Qt Test also fails the test
        // if the expected message never arrives.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^History unavailable: "_s));
        account->record(entry(u"a@example.com"_s, 1));
        QCOMPARE(account->exchanges().size(), 1);
        // init() removes only files, so this folder would stay in the way of later tests.
        QDir(history()).removeRecursively();
    }
};

// Supplies an application object without a GUI, which gives the waits in load() an event loop and
// needs no display.
QTEST_GUILESS_MAIN(ExchangeTest)
#include "ExchangeTest.moc"
