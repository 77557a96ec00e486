// The updater of portable builds against a feed served on loopback, with a signing key
// made for this run: only an artefact that matches its size, hash and signature is ever
// written over the program.
#include "services/Updates.h"
#include "support/FakeService.h"
#include "support/TestClock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;
using Response = FakeService::Response;

namespace {

// A fresh Ed25519 key pair; only its public half leaves the test.
class SigningKey
{
public:
    // A failing OpenSSL step is not reported here but leaves the key null. publicKey() then
    // returns an empty array, and init() stops the test on that.
    SigningKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        // EVP_PKEY_keygen() stores a key here that the caller owns. The pointer stays null if an
        // earlier step failed, so handing it to m_key is right in both cases.
        EVP_PKEY* made = nullptr;
        if (context && EVP_PKEY_keygen_init(context.get()) == 1)
            EVP_PKEY_keygen(context.get(), &made);
        m_key.reset(made);
    }

    QByteArray publicKey() const
    {
        // An Ed25519 public key is 32 raw bytes. The size is the room in the buffer on the way in
        // and the length written on the way out.
        QByteArray raw(32, '\0');
        size_t size = 32;
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                                  &size) != 1)
            return {};
        return raw;
    }

    // Ed25519 signs a message in one piece, hence the single EVP_DigestSign() call instead of
    // update and final steps. The digest argument has to be null because the scheme does its own
    // hashing. The result is 64 raw bytes, or an empty array on failure.
    QByteArray sign(const QByteArray& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t size = 64;
        if (!m_key || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<size_t>(message.size())) != 1)
            return {};
        return signature;
    }

private:
    // The deleter is a function pointer and has to be named here, as a unique_ptr of this type
    // cannot be default-constructed. It is not called for a null key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

// What the program file holds at the start of each test. Reading it back unchanged shows that
// nothing was installed.
const QByteArray oldProgram = "#!/bin/sh\necho old\n";

// The canonical manifest, built by hand: the form the README tells maintainers to sign.
QByteArray manifest(const QString& version, qint64 size, const QByteArray& artefact)
{
    // The size is passed apart from the artefact, so a test can sign a length that the bytes do
    // not have. Each of the four lines ends in a line feed, the last one too, and toHex() gives
    // lower-case digits; canonicalManifest_data() has a row against breaking either.
    return "velloq-update 1\nversion " + version.toLatin1() + "\nsize " + QByteArray::number(size) +
           "\nsha256 " + QCryptographicHash::hash(artefact, QCryptographicHash::Sha256).toHex() + '\n';
}

// Takes any signature as it is, so a test can pair a manifest with a wrong one. The members in
// extra are not covered by the signature, and neither is the url. The three regular members are
// inserted last and replace any of the same name in extra.
QByteArray feedJson(const QByteArray& manifest, const QUrl& url, const QByteArray& signature,
                    QJsonObject extra = {})
{
    extra.insert(u"manifest"_s, QString::fromUtf8(manifest));
    extra.insert(u"url"_s, url.toString());
    extra.insert(u"signature"_s, QString::fromLatin1(signature.toBase64()));
    return QJsonDocument(extra).toJson(QJsonDocument::Compact);
}

Response artefactResponse(const QByteArray& bytes)
{
    Response response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = bytes;
    return response;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that is missing or cannot be opened reads as empty. This lets a test poll for a file
    // that another process has yet to write.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The key and the folder last for the whole run, while init() makes a new feed server and restores
// the old program before each test and each row. Every test creates its own Updates object from
// setup(), queues the answers of the feed and reads the result from the program file and the cache
// folder.
class UpdaterTest : public QObject
{
    Q_OBJECT

    SigningKey m_key;
    QTemporaryDir m_folder;
    std::unique_ptr<FakeService> m_feed;

    QString program() const { return m_folder.filePath(u"portable/velloq"_s); }
    QString cache() const { return m_folder.filePath(u"cache"_s); }

    // The address is taken from the current server, so this may be called only once init() has
    // made one. The last value is the running version that the feed is compared with: 0.0.9 is
    // older than 0.1.0, while 0.2.0 and 9.9.9 are newer.
    Updater::Setup setup() const
    {
        return {m_feed->origin().resolved(QUrl(u"/feed.json"_s)), m_key.publicKey(), program(), cache(),
                u"0.1.0"_s};
    }

    // A new version whose artefact, when run, leaves `marker` behind.
    static QByteArray newProgram(const QString& marker)
    {
        // The single quotes keep the shell from splitting or expanding the path. echo adds a line
        // feed, so the marker file ends up as "relaunched" and a line break.
        return "#!/bin/sh\necho relaunched > '" + marker.toUtf8() + "'\n";
    }

    // Runs a check the user asked for to its end.
    static Updater::Result userCheck(Updates& updates)
    {
        // The spy has to exist before the check starts, or it could miss the signal. A check that
        // does not end within 20 seconds is returned as Failed with a text of its own. None of the
        // error texts expected in the tests occurs in it, so it cannot pass for an expected
        // failure.
        QSignalSpy ended(&updates, &Updates::checkEnded);
        updates.checkForUpdates();
        if (!ended.wait(20000))
            return {Updater::Outcome::Failed, {}, u"the check did not end"_s};
        return ended.first().first().value<Updater::Result>();
    }

    // A folder that does not exist gives an empty list as well, so a test need not care whether
    // the cache was ever created.
    QStringList cacheFiles() const { return QDir(cache()).entryList(QDir::Files); }

private slots:
    void init()
    {
        // Without a key the tests of refused feeds could fail or pass for the wrong reason, so the
        // run stops here.
        QVERIFY(!m_key.publicKey().isEmpty());
        // A new server starts with no queued answers and no recorded requests, which the exact
        // request counts in the tests depend on.
        m_feed = std::make_unique<FakeService>();
        QDir().mkpath(m_folder.filePath(u"portable"_s));
        QFile file(program());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(oldProgram);
        file.close();
        // The mode is 0750: execution for the owner and the group, nothing for others. A new
        // program written with some fixed mode such as 0755 would differ from it, and
        // verifiedUpdateIsStagedThenInstalled() looks for that.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup);
        QDir(cache()).removeRecursively();
    }

    void verifiedUpdateIsStagedThenInstalled_data()
    {
        QTest::addColumn<bool>("now");
        QTest::newRow("restart to update") << true;
        QTest::newRow("at quit") << false;
    }

    void verifiedUpdateIsStagedThenInstalled()
    {
        QFETCH(bool, now);
        const QString marker = m_folder.filePath(u"relaunched"_s);
        // The folder is shared by the rows, so a marker left by an earlier one could be taken for
        // the new program's.
        QFile::remove(marker);
        const QByteArray artefact = newProgram(marker);
        const QUrl url = m_feed->origin().resolved(QUrl(u"/velloq-9.9.9"_s));
        const QByteArray signedManifest = manifest(u"9.9.9"_s, artefact.size(), artefact);
        // The answers are used in the order they were queued: the feed for the first request, the
        // artefact for the second. The same bytes must be signed and embedded, so the manifest is
        // built once and used for both.
        m_feed->enqueue(Response::json(200, feedJson(signedManifest, url, m_key.sign(signedManifest))));
        m_feed->enqueue(artefactResponse(artefact));

        Updates updates;
        bool quit = false;
        // Quitting for real would end the test run. The callback just records that it was asked
        // for.
        updates.setQuit([&] { quit = true; });
        updates.start(setup());
        QVERIFY(updates.controller());
        QVERIFY(!updates.pendingVersion());

        const Updater::Result result = userCheck(updates);
        QCOMPARE(result.outcome, Updater::Outcome::Staged);
        QCOMPARE(result.version, u"9.9.9"_s);
        QCOMPARE(m_feed->requests().size(), 2);
        QCOMPARE(m_feed->requests().at(1).target, QByteArray("/velloq-9.9.9"));
        // Staged, not installed: the menu offers the restart, the program is still the old one.
        QCOMPARE(updates.pendingVersion(), std::optional(u"9.9.9"_s));
        // installNow() is set while an update is staged, and asking for it writes nothing: the
        // program compared next is still the old one.
        QVERIFY(updates.installNow());
        QCOMPARE(readAll(program()), oldProgram);

        if (now) {
            // The menu's item and the settings button do the same.
            updates.checkForUpdates();
            QVERIFY(quit);
            QVERIFY(updates.relaunchRequested());
        } else {
            // The other way to install: an ordinary quit puts the staged update in place, but asks
            // neither for a further quit nor for a relaunch.
            updates.applicationWillTerminate();
            QVERIFY(!quit);
            QVERIFY(!updates.relaunchRequested());
        }
        QCOMPARE(readAll(program()), artefact);
        QVERIFY(QFileInfo(program()).isExecutable());
        // The mask keeps only the execute bits of the group and of others. From 0750 that leaves
        // the group's bit, so the old file's permissions must have been carried over to the new
        // one.
        QCOMPARE(QFileInfo(program()).permissions() & (QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions(QFile::ExeGroup));
        // The staged file may not stay behind once it is installed.
        QVERIFY(cacheFiles().isEmpty());
        // Only one install: quitting after "install now" leaves the new program alone.
        updates.applicationWillTerminate();
        QCOMPARE(readAll(program()), artefact);

        if (now) {
            // Starts the program file, which by now is the new script. It runs as a process of its
            // own, so the marker is polled for up to ten seconds.
            QVERIFY(updates.controller()->relaunch());
            QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("relaunched\n"), 10000);
        }
    }

    // The byte counts in these texts follow from the test, which cuts or pads the artefact to 61
    // bytes and adds one to the signed size for the first row.
    void unverifiedDownloadIsDeletedAndNeverInstalled_data()
    {
        QTest::addColumn<QString>("defect");
        QTest::addColumn<QString>("error");
        QTest::newRow("shorter than signed") << u"short"_s << u"has 61 bytes instead of 62"_s;
        QTest::newRow("wrong hash") << u"hash"_s << u"does not match its SHA-256"_s;
        QTest::newRow("download refused") << u"status"_s << u"answered with HTTP status 404"_s;
        QTest::newRow("longer than signed, announced")
            << u"long announced"_s << u"is larger than the 61 bytes signed for it"_s;
        QTest::newRow("longer than signed, streamed")
            << u"long streamed"_s << u"is larger than the 61 bytes signed for it"_s;
    }

    // Whatever the feed's server sends, no more than the signed size reaches the disk,
    // and nothing that does not match is kept.
    void unverifiedDownloadIsDeletedAndNeverInstalled()
    {
        QFETCH(QString, defect);
        QFETCH(QString, error);
        QByteArray artefact = newProgram(m_folder.filePath(u"never"_s));
        // The script contains a temporary path whose length varies. Fixing the length at 61 bytes
        // makes the expected messages exact. It need not run any more, since no row installs it.
        artefact.resize(61, '#');
        QByteArray sent = artefact;
        qint64 size = artefact.size();
        // Signs 62 bytes but sends 61. The hash still matches what is sent, so only the size can
        // give the defect away.
        if (defect == "short"_L1)
            size += 1;
        else if (defect == "hash"_L1)
            sent[10] = 'X';
        const QByteArray signedManifest = manifest(u"9.9.9"_s, size, artefact);
        const QUrl url = m_feed->origin().resolved(QUrl(u"/velloq-9.9.9"_s));
        m_feed->enqueue(Response::json(200, feedJson(signedManifest, url, m_key.sign(signedManifest))));
        // 64 MiB past the signed size: on disk it would show.
        const QByteArray flood = sent + QByteArray(64 << 20, 'z');
        // The flood begins with the valid artefact, so stopping at 61 bytes and checking only
        // those would find a match; the download must fail all the same. The announced form is an
        // ordinary response with its body. The streamed one is written raw without a
        // Content-Length and ends when the connection closes, so its size shows only as the bytes
        // arrive.
        if (defect == "status"_L1)
            m_feed->enqueue(Response::empty(404));
        else if (defect == "long announced"_L1)
            m_feed->enqueue(artefactResponse(flood));
        else if (defect == "long streamed"_L1)
            m_feed->enqueue(Response::garbage("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + flood));
        else
            m_feed->enqueue(artefactResponse(sent));

        Updates updates;
        // No row may lead to an install, so there is nothing for the callback to record.
        updates.setQuit([] {});
        updates.start(setup());
        // The largest the partial download ever was.
        qint64 largest = 0;
        QTimer watch;
        // The name must be the one the updater gives to an unfinished download. With another name
        // the size would read as 0 throughout and the limit checked below would mean nothing.
        const QString partial = QDir(cache()).filePath(u"Velloq-9.9.9.download"_s);
        connect(&watch, &QTimer::timeout, this,
                [&] { largest = std::max(largest, QFileInfo(partial).size()); });
        // An interval of 0 makes the timer fire on each pass of the event loop, so the file's size
        // is sampled while the download runs.
        watch.start(0);
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(u"^Update aborted: The download of Velloq 9.9.9 "_s));
        const Updater::Result result = userCheck(updates);
        watch.stop();
        QCOMPARE(result.outcome, Updater::Outcome::Failed);
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        // The limit is the signed size, so 62 bytes in the short row and 61 in the others.
        QVERIFY2(largest <= size, qPrintable(QString::number(largest)));
        QVERIFY(!updates.pendingVersion());
        QVERIFY(!updates.installNow());
        QVERIFY2(cacheFiles().isEmpty(), qPrintable(cacheFiles().join(u", "_s)));
        // A quit installs whatever is staged. After a failed download that must be nothing, and
        // the old program stays.
        updates.applicationWillTerminate();
        QCOMPARE(readAll(program()), oldProgram);
    }

    // Only a manifest signed by the built-in key counts, and only its version: nothing is
    // downloaded for a feed that fails either.
    void feedIsTrustedOnlyThroughItsSignedManifest_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("error");
        // A complete key pair, so its signatures are well formed and can be refused only for
        // coming from the wrong key.
        const SigningKey other;
        const QByteArray artefact = "program";
        // None of these rows should get as far as a download, so the address is just a valid https
        // one.
        const QUrl url(u"https://example.com/velloq"_s);
        const QByteArray old = manifest(u"0.0.9"_s, artefact.size(), artefact);
        const QByteArray newer = manifest(u"9.9.9"_s, artefact.size(), artefact);
        // The version beside the manifest is not signed. If it counted, 99.0 would be newer than
        // 0.1.0; the signed 0.0.9 is older, so the program is up to date.
        QTest::newRow("feed says 99.0, signed manifest 0.0.9")
            << feedJson(old, url, m_key.sign(old), {{u"version"_s, u"99.0"_s}})
            << int(Updater::Outcome::UpToDate) << QString();
        const QByteArray same = manifest(u"0.1.0"_s, artefact.size(), artefact);
        QTest::newRow("same version")
            << feedJson(same, url, m_key.sign(same)) << int(Updater::Outcome::UpToDate) << QString();
        QTest::newRow("signed by another key")
            << feedJson(newer, url, other.sign(newer)) << int(Updater::Outcome::Failed) << u"not signed"_s;
        // One digit of the version changes after signing. The form stays canonical, so it is the
        // signature that no longer fits.
        QByteArray altered = newer;
        altered.replace("9.9.9", "9.9.8");
        QTest::newRow("altered after signing")
            << feedJson(altered, url, m_key.sign(newer)) << int(Updater::Outcome::Failed) << u"not signed"_s;
        QTest::newRow("artefact signed, not the manifest")
            << feedJson(newer, url, m_key.sign(artefact)) << int(Updater::Outcome::Failed) << u"not signed"_s;
        // Built by hand because feedJson() always writes a signature member. Its absence makes the
        // whole feed unreadable, which is a different error from a signature that does not fit.
        QTest::newRow("unsigned") << QJsonDocument(QJsonObject{{u"manifest"_s, QString::fromLatin1(newer)},
                                                               {u"url"_s, url.toString()}})
                                         .toJson()
                                  << int(Updater::Outcome::Failed) << u"cannot be read"_s;
        // The altered bytes are what gets signed here, so the signature is good and the refusal
        // must come from the form of the manifest.
        QByteArray crlf = newer;
        crlf.replace("\n", "\r\n");
        QTest::newRow("signed, but not the canonical form")
            << feedJson(crlf, url, m_key.sign(crlf)) << int(Updater::Outcome::Failed) << u"manifest"_s;
        // Signed correctly as well. Read as a number, 09 would be 9, so accepting it would allow
        // two spellings of one version.
        const QByteArray zeros = manifest(u"09.9.9"_s, artefact.size(), artefact);
        QTest::newRow("version with a leading zero")
            << feedJson(zeros, url, m_key.sign(zeros)) << int(Updater::Outcome::Failed) << u"manifest"_s;
        // The manifest and its signature are in order. The address alone is refused, before
        // anything is fetched from it.
        QTest::newRow("plain http download")
            << feedJson(newer, QUrl(u"http://example.com/v"_s), m_key.sign(newer))
            << int(Updater::Outcome::Failed) << u"not on https"_s;
        QTest::newRow("not JSON") << QByteArray("<html>") << int(Updater::Outcome::Failed)
                                  << u"cannot be read"_s;
    }

    void feedIsTrustedOnlyThroughItsSignedManifest()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, outcome);
        QFETCH(QString, error);
        m_feed->enqueue(Response::json(200, feed));
        Updates updates;
        updates.start(setup());
        const Updater::Result result = userCheck(updates);
        QCOMPARE(int(result.outcome), outcome);
        // An empty text is contained in any string, so the rows that end up to date are judged by
        // their outcome alone.
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        // The one request is the feed itself.
        QCOMPARE(m_feed->requests().size(), 1);
        QVERIFY(!updates.pendingVersion());
        QVERIFY(cacheFiles().isEmpty());
    }

    void canonicalManifest_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // A SHA-256 is 32 bytes, so 64 hexadecimal digits.
        const QByteArray hex(64, 'a');
        QTest::newRow("canonical") << "velloq-update 1\nversion 1.20.3\nsize 42\nsha256 " + hex + "\n"
                                   << true;
        // From here on each row breaks the format in one way that is named by the row. The
        // manifest is signed as bytes, so a near miss is refused and not repaired.
        QTest::newRow("missing last LF") << "velloq-update 1\nversion 1.2\nsize 42\nsha256 " + hex << false;
        QTest::newRow("upper-case hex")
            << "velloq-update 1\nversion 1.2\nsize 42\nsha256 " + hex.toUpper() + "\n"
            << false;
        QTest::newRow("size with a sign") << "velloq-update 1\nversion 1.2\nsize +42\nsha256 " + hex + "\n"
                                          << false;
        QTest::newRow("size zero") << "velloq-update 1\nversion 1.2\nsize 0\nsha256 " + hex + "\n" << false;
        QTest::newRow("lines swapped") << "velloq-update 1\nsize 42\nversion 1.2\nsha256 " + hex + "\n"
                                       << false;
        QTest::newRow("other format") << "velloq-update 2\nversion 1.2\nsize 42\nsha256 " + hex + "\n"
                                      << false;
        QTest::newRow("trailing line") << "velloq-update 1\nversion 1.2\nsize 42\nsha256 " + hex + "\nurl x\n"
                                       << false;
    }

    void canonicalManifest()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto parsed = UpdateManifest::parse(bytes);
        QCOMPARE(parsed.has_value(), valid);
        // Writing the parsed values out again must give the very same bytes. A parser that
        // accepted a second spelling for some value would be caught here.
        if (parsed)
            QCOMPARE(parsed->encoded(), bytes);
    }

    // APPIMAGE is only believed when it names the running program; one inherited from
    // another program must never get that program replaced.
    void appImageOnlyWhenItIsTheRunningProgram_data()
    {
        // The file names are relative to a temporary folder that the test creates. An empty one
        // stands for a variable that is not set, and "fallback" means that the AppImage was not
        // believed.
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no AppImage") << QString() << QString() << u"mnt/usr/bin/velloq"_s << u"fallback"_s;
        QTest::newRow("run from the AppImage's mount")
            << u"Velloq.AppImage"_s << u"mnt"_s << u"mnt/usr/bin/velloq"_s << u"Velloq.AppImage"_s;
        QTest::newRow("the AppImage is the program itself")
            << u"Velloq.AppImage"_s << QString() << u"Velloq.AppImage"_s << u"Velloq.AppImage"_s;
        QTest::newRow("inherited, no mount")
            << u"Other.AppImage"_s << QString() << u"mnt/usr/bin/velloq"_s << u"fallback"_s;
        QTest::newRow("inherited with its own mount")
            << u"Other.AppImage"_s << u"othermnt"_s << u"mnt/usr/bin/velloq"_s << u"fallback"_s;
        // As text, "mn" is the beginning of "mnt/usr/bin/velloq", but the folder mn does not
        // contain that file. A comparison has to stop at a path separator to see the difference.
        QTest::newRow("mount is a prefix of another folder")
            << u"Other.AppImage"_s << u"mn"_s << u"mnt/usr/bin/velloq"_s << u"fallback"_s;
        // The mount is right here, but no file of this name is created, so there would be nothing
        // to replace.
        QTest::newRow("names no file")
            << u"missing.AppImage"_s << u"mnt"_s << u"mnt/usr/bin/velloq"_s << u"fallback"_s;
    }

    void appImageOnlyWhenItIsTheRunningProgram()
    {
        QFETCH(QString, appImage);
        QFETCH(QString, appDir);
        QFETCH(QString, executable);
        QFETCH(QString, expected);
        QTemporaryDir root;
        // The temporary folder may be reached through a symbolic link. The canonical path avoids a
        // mismatch if the function resolves links before it compares.
        const QString base = QFileInfo(root.path()).canonicalFilePath() + u'/';
        // The files can stay empty, as the test only passes their paths. The mount folder comes
        // into being as a parent of the last one.
        for (const QString& file : {u"Velloq.AppImage"_s, u"Other.AppImage"_s, u"mnt/usr/bin/velloq"_s}) {
            QDir().mkpath(QFileInfo(base + file).path());
            QFile made(base + file);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(base + u"othermnt"_s);
        QDir().mkpath(base + u"mn"_s);
        // An empty path stays empty. With the base in front it would name the temporary folder and
        // no longer stand for an unset variable.
        const auto at = [&base](const QString& path) { return path.isEmpty() ? path : base + path; };
        QCOMPARE(Updater::programFile(at(appImage), at(appDir), at(executable), at(u"fallback"_s)),
                 at(expected));

        // The real thing: this test's own process was not started from an AppImage.
        qputenv("APPIMAGE", QFile::encodeName(base + u"Other.AppImage"_s));
        qputenv("APPDIR", QFile::encodeName(base + u"othermnt"_s));
        const QString program = Updater::builtIn().program;
        // Both variables are removed before the comparison. A failing QCOMPARE returns at once and
        // would leave them set for the tests that follow.
        qunsetenv("APPIMAGE");
        qunsetenv("APPDIR");
        QCOMPARE(program, QCoreApplication::applicationFilePath());
    }

    // Each row spoils one part of an otherwise usable setup. Plain http is refused for a remote
    // host only, as the other tests use it on loopback.
    void buildWithoutUsableFeedHasNoUpdater_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<bool>("key");
        QTest::newRow("no feed") << QString() << true;
        QTest::newRow("plain http off loopback") << u"http://example.com/feed.json"_s << true;
        QTest::newRow("no key") << u"https://example.com/feed.json"_s << false;
    }

    void buildWithoutUsableFeedHasNoUpdater()
    {
        QFETCH(QString, feed);
        QFETCH(bool, key);
        Updater::Setup made = setup();
        made.feed = QUrl(feed);
        if (!key)
            made.publicKey.clear();
        Updates updates;
        // A build without a feed is a normal case and logs nothing. The message is expected only
        // when an address was given that cannot be used, be it for its scheme or for want of a
        // key.
        if (!feed.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Update feed unusable: "_s));
        updates.start(made);
        QVERIFY(!updates.controller());
        QSignalSpy changed(&updates, &Updates::changed);
        updates.setInstallsAutomatically(true);
        // The change is announced once although the value remains false, so a control that was
        // just switched on gets the chance to switch back.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!updates.installsAutomatically());
        // Without a controller this must do nothing, neither crash nor send a request.
        updates.checkForUpdates();
        QVERIFY(m_feed->requests().isEmpty());
    }

    // A portable copy checks daily from its first start and says when a newer version is
    // there, without downloading it while installing automatically is off.
    void scheduledChecksSayWhenANewerVersionIsThere()
    {
        QSettings settings(u"Velloq"_s, u"Velloq"_s);
        // The stored answers are removed so that this counts as a first start. A value left by an
        // earlier run would take the place of the defaults under test.
        settings.remove(QLatin1String(Updates::checksOfferedKey));
        settings.remove(u"automaticallyChecksForUpdates"_s);
        settings.remove(u"automaticallyDownloadsUpdates"_s);
        TestClock clock;
        Clock::setSystem(&clock);
        // The guard puts the system clock back even when a check fails and returns early. It is
        // declared after the clock, so it runs before the clock is destroyed, and the Updates
        // objects declared later are gone by then.
        const auto restore = qScopeGuard([] { Clock::setSystem(nullptr); });
        const QByteArray artefact = newProgram(m_folder.filePath(u"never"_s));
        const QByteArray signedManifest = manifest(u"0.2.0"_s, artefact.size(), artefact);
        // The feed can be asked more than once, so the same answer is queued three times. No
        // artefact is queued, as none should be requested.
        for (int i = 0; i < 3; ++i)
            m_feed->enqueue(FakeService::Response::json(
                200, feedJson(signedManifest, m_feed->origin().resolved(QUrl(u"/velloq"_s)),
                              m_key.sign(signedManifest))));
        {
            // The inner block ends this first copy before the setting changes, so the second one
            // below starts like a new launch.
            Updates updates;
            QSignalSpy available(&updates, &Updates::available);
            updates.start(setup());
            QVERIFY(updates.controller()->automaticallyChecksForUpdates());
            QVERIFY(!updates.installsAutomatically());
            QVERIFY(available.wait(20000));
            QCOMPARE(available.first().first().toString(), u"0.2.0"_s);
            QCOMPARE(updates.availableVersion(), std::optional(u"0.2.0"_s));
            // The version is known but nothing is staged. availableVersion() and pendingVersion()
            // differ in just this.
            QVERIFY(!updates.pendingVersion());
            QVERIFY(cacheFiles().isEmpty());
        }
        // A user who turned checks off keeps them off.
        settings.setValue(u"automaticallyChecksForUpdates"_s, false);
        Updates again;
        again.start(setup());
        QVERIFY(!again.controller()->automaticallyChecksForUpdates());
    }

    void installingAutomaticallyAlsoSchedulesChecks()
    {
        Updates updates;
        updates.start(setup());
        Updater& updater = *updates.controller();
        // Both settings are turned off first, whatever an earlier test stored, so the values seen
        // later can only come from setInstallsAutomatically().
        updater.setAutomaticallyChecksForUpdates(false);
        updater.setAutomaticallyDownloadsUpdates(false);
        updates.setInstallsAutomatically(true);
        QVERIFY(updater.automaticallyChecksForUpdates());
        QVERIFY(updates.installsAutomatically());
        // Off again: checks stay scheduled, downloads stop.
        updates.setInstallsAutomatically(false);
        QVERIFY(updater.automaticallyChecksForUpdates());
        QVERIFY(!updater.automaticallyDownloadsUpdates());
        QVERIFY(!updates.installsAutomatically());
    }
};

// A main() with a QCoreApplication is enough here: timers, signals and the network need its event
// loop but no GUI.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "UpdaterTest.moc"
