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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;
using Response = FakeService::Response;

namespace {

// A fresh Ed25519 key pair; only its public half leaves the test.
class SigningKey
{
public:
    SigningKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (context && EVP_PKEY_keygen_init(context.get()) == 1)
            EVP_PKEY_keygen(context.get(), &made);
        m_key.reset(made);
    }

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t size = 32;
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                                  &size) != 1)
            return {};
        return raw;
    }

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
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

const QByteArray oldProgram = "#!/bin/sh\necho old\n";

QByteArray feedJson(const QString& version, const QUrl& url, qint64 size, const QByteArray& sha256,
                    const QByteArray& signature)
{
    return u"{\"version\":\"%1\",\"url\":\"%2\",\"size\":%3,\"sha256\":\"%4\",\"signature\":\"%5\"}"_s
        .arg(version, url.toString())
        .arg(size)
        .arg(QString::fromLatin1(sha256.toHex()), QString::fromLatin1(signature.toBase64()))
        .toUtf8();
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UpdaterTest : public QObject
{
    Q_OBJECT

    SigningKey m_key;
    QTemporaryDir m_folder;
    std::unique_ptr<FakeService> m_feed;

    QString program() const { return m_folder.filePath(u"portable/velloq"_s); }
    QString cache() const { return m_folder.filePath(u"cache"_s); }

    Updater::Setup setup() const
    {
        return {m_feed->origin().resolved(QUrl(u"/feed.json"_s)), m_key.publicKey(), program(), cache(),
                u"0.1.0"_s};
    }

    // A new version whose artefact, when run, leaves `marker` behind.
    static QByteArray newProgram(const QString& marker)
    {
        return "#!/bin/sh\necho relaunched > '" + marker.toUtf8() + "'\n";
    }

    // Runs a check the user asked for to its end.
    static Updater::Result userCheck(Updates& updates)
    {
        QSignalSpy ended(&updates, &Updates::checkEnded);
        updates.checkForUpdates();
        if (!ended.wait(20000))
            return {Updater::Outcome::Failed, {}, u"the check did not end"_s};
        return ended.first().first().value<Updater::Result>();
    }

    QStringList cacheFiles() const { return QDir(cache()).entryList(QDir::Files); }

private slots:
    void init()
    {
        QVERIFY(!m_key.publicKey().isEmpty());
        m_feed = std::make_unique<FakeService>();
        QDir().mkpath(m_folder.filePath(u"portable"_s));
        QFile file(program());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(oldProgram);
        file.close();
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
        QFile::remove(marker);
        const QByteArray artefact = newProgram(marker);
        const QUrl url = m_feed->origin().resolved(QUrl(u"/velloq-9.9.9"_s));
        m_feed->enqueue(
            Response::json(200, feedJson(u"9.9.9"_s, url, artefact.size(),
                                         QCryptographicHash::hash(artefact, QCryptographicHash::Sha256),
                                         m_key.sign(artefact))));
        m_feed->enqueue(artefactResponse(artefact));

        Updates updates;
        bool quit = false;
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
        QVERIFY(updates.installNow());
        QCOMPARE(readAll(program()), oldProgram);

        if (now) {
            // The menu's item and the settings button do the same.
            updates.checkForUpdates();
            QVERIFY(quit);
            QVERIFY(updates.relaunchRequested());
        } else {
            updates.applicationWillTerminate();
            QVERIFY(!quit);
            QVERIFY(!updates.relaunchRequested());
        }
        QCOMPARE(readAll(program()), artefact);
        QVERIFY(QFileInfo(program()).isExecutable());
        QCOMPARE(QFileInfo(program()).permissions() & (QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions(QFile::ExeGroup));
        QVERIFY(cacheFiles().isEmpty());
        // Only one install: quitting after "install now" leaves the new program alone.
        updates.applicationWillTerminate();
        QCOMPARE(readAll(program()), artefact);

        if (now) {
            QVERIFY(updates.controller()->relaunch());
            QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("relaunched\n"), 10000);
        }
    }

    void unverifiedDownloadIsDeletedAndNeverInstalled_data()
    {
        QTest::addColumn<QString>("defect");
        QTest::newRow("wrong signature") << u"signature"_s;
        QTest::newRow("wrong size") << u"size"_s;
        QTest::newRow("wrong hash") << u"hash"_s;
        QTest::newRow("download refused") << u"status"_s;
    }

    void unverifiedDownloadIsDeletedAndNeverInstalled()
    {
        QFETCH(QString, defect);
        const QByteArray artefact = newProgram(m_folder.filePath(u"never"_s));
        QByteArray sha256 = QCryptographicHash::hash(artefact, QCryptographicHash::Sha256);
        QByteArray signature = m_key.sign(artefact);
        qint64 size = artefact.size();
        if (defect == "signature"_L1)
            signature = m_key.sign(artefact + "tampered");
        else if (defect == "size"_L1)
            size += 1;
        else if (defect == "hash"_L1)
            sha256[0] = static_cast<char>(sha256[0] ^ 1);
        const QUrl url = m_feed->origin().resolved(QUrl(u"/velloq-9.9.9"_s));
        m_feed->enqueue(Response::json(200, feedJson(u"9.9.9"_s, url, size, sha256, signature)));
        m_feed->enqueue(defect == "status"_L1 ? Response::empty(404) : artefactResponse(artefact));

        Updates updates;
        updates.setQuit([] {});
        updates.start(setup());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(u"^Update aborted: The download of Velloq 9.9.9 "_s));
        const Updater::Result result = userCheck(updates);
        QCOMPARE(result.outcome, Updater::Outcome::Failed);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!updates.pendingVersion());
        QVERIFY(!updates.installNow());
        QVERIFY2(cacheFiles().isEmpty(), qPrintable(cacheFiles().join(u", "_s)));
        updates.applicationWillTerminate();
        QCOMPARE(readAll(program()), oldProgram);
    }

    void upToDateOrUnreadableFeedDownloadsNothing_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("outcome");
        const QByteArray sha(32, 'a');
        const QByteArray signature(64, 's');
        const QUrl url(u"https://example.com/velloq"_s);
        QTest::newRow("same version")
            << feedJson(u"0.1.0"_s, url, 10, sha, signature) << int(Updater::Outcome::UpToDate);
        QTest::newRow("older version")
            << feedJson(u"0.0.9"_s, url, 10, sha, signature) << int(Updater::Outcome::UpToDate);
        QTest::newRow("plain http download")
            << feedJson(u"9.9.9"_s, QUrl(u"http://example.com/v"_s), 10, sha, signature)
            << int(Updater::Outcome::Failed);
        QTest::newRow("version that is not dotted numbers")
            << feedJson(u"9.9.9/../../x"_s, url, 10, sha, signature) << int(Updater::Outcome::Failed);
        QTest::newRow("not JSON") << QByteArray("<html>") << int(Updater::Outcome::Failed);
    }

    void upToDateOrUnreadableFeedDownloadsNothing()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, outcome);
        m_feed->enqueue(Response::json(200, feed));
        Updates updates;
        updates.start(setup());
        const Updater::Result result = userCheck(updates);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(m_feed->requests().size(), 1);
        QVERIFY(!updates.pendingVersion());
        QVERIFY(cacheFiles().isEmpty());
    }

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
        if (!feed.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Update feed unusable: "_s));
        updates.start(made);
        QVERIFY(!updates.controller());
        QSignalSpy changed(&updates, &Updates::changed);
        updates.setInstallsAutomatically(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!updates.installsAutomatically());
        updates.checkForUpdates();
        QVERIFY(m_feed->requests().isEmpty());
    }

    // A portable copy checks daily from its first start and says when a newer version is
    // there, without downloading it while installing automatically is off.
    void scheduledChecksSayWhenANewerVersionIsThere()
    {
        QSettings settings(u"Velloq"_s, u"Velloq"_s);
        settings.remove(QLatin1String(Updates::checksOfferedKey));
        settings.remove(u"automaticallyChecksForUpdates"_s);
        settings.remove(u"automaticallyDownloadsUpdates"_s);
        TestClock clock;
        Clock::setSystem(&clock);
        const auto restore = qScopeGuard([] { Clock::setSystem(nullptr); });
        const QByteArray artefact = newProgram(m_folder.filePath(u"never"_s));
        for (int i = 0; i < 3; ++i)
            m_feed->enqueue(FakeService::Response::json(
                200, feedJson(u"0.2.0"_s, m_feed->origin().resolved(QUrl(u"/velloq"_s)), artefact.size(),
                              QCryptographicHash::hash(artefact, QCryptographicHash::Sha256),
                              m_key.sign(artefact))));
        {
            Updates updates;
            QSignalSpy available(&updates, &Updates::available);
            updates.start(setup());
            QVERIFY(updates.controller()->automaticallyChecksForUpdates());
            QVERIFY(!updates.installsAutomatically());
            QVERIFY(available.wait(20000));
            QCOMPARE(available.first().first().toString(), u"0.2.0"_s);
            QCOMPARE(updates.availableVersion(), std::optional(u"0.2.0"_s));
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

QTEST_GUILESS_MAIN(UpdaterTest)
#include "UpdaterTest.moc"
