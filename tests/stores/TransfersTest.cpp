#include "stores/Transfers.h"
#include "core/CancelToken.h"
#include "core/Share.h"
#include "platform/CredentialStoreError.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "support/OpenTransfers.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString server = u"https://velloq.test"_s;
const QString service = QString::fromLatin1(Transfers::tokenService);

QJsonObject record(const QString& id, const QString& origin = server)
{
    return QJsonObject{
        {"id", id},
        {"url", origin + "/s/" + id},
        {"source", "file:///home/user/" + id + ".txt"},
        {"server", origin},
        {"size", 10},
        {"modified", 60},
        {"offset", 0},
        {"status", "pending"},
    };
}

QByteArray fileOf(const QList<QJsonObject>& objects)
{
    QJsonArray array;
    for (const QJsonObject& object : objects)
        array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonArray readArray(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).array();
}

// What `secret-tool` (libsecret, not our code) finds under the entry, or nothing.
std::optional<QString> lookUp(const QString& key)
{
    QProcess tool;
    tool.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, service, u"user"_s, key});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TransfersTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_archive;
    MemoryPasteboard m_pasteboard;
    KeychainCredentialStore m_keyring;
    RecordingAlerts m_alerts;
    RecordingBanner m_banner;

    std::unique_ptr<OpenTransfers> load(CredentialStore& credentials)
    {
        auto store =
            std::make_unique<OpenTransfers>(m_archive, m_pasteboard, credentials, m_alerts, m_banner);
        if (!store->isLoaded())
            QSignalSpy(store.get(), &Transfers::loaded).wait(30000);
        return store;
    }
    std::unique_ptr<OpenTransfers> load() { return load(m_keyring); }

private slots:
    void initTestCase()
    {
        // Before anything reads the service origin.
        qputenv("VELLOQ_SERVER", server.toUtf8());
        QVERIFY(m_folder.isValid());
    }

    void init()
    {
        m_archive = m_folder.filePath(
            QString::fromLatin1(QTest::currentTestFunction()) +
            (QTest::currentDataTag() ? QString::fromLatin1(QTest::currentDataTag()) : QString()) +
            u"/Velloq/Transfers.json"_s);
        m_pasteboard = MemoryPasteboard();
        m_alerts.shown.clear();
        m_banner.shown.clear();
    }

    void undecodableFileLoadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        auto without = [](const QString& key) {
            QJsonObject object = record(u"b"_s);
            object.remove(key);
            return object;
        };
        auto with = [](const QString& key, const QJsonValue& value) {
            QJsonObject object = record(u"b"_s);
            object.insert(key, value);
            return object;
        };
        QTest::newRow("not JSON") << QByteArray("[{\"id\":");
        QTest::newRow("not an array") << QJsonDocument(record(u"a"_s)).toJson();
        QTest::newRow("element not an object") << QByteArray("[1]");
        for (const char* key : {"id", "url", "source", "server", "size", "modified", "offset", "status"})
            QTest::addRow("missing %s", key) << fileOf({record(u"a"_s), without(QString::fromLatin1(key))});
        QTest::newRow("ISO date") << fileOf({record(u"a"_s), with(u"modified"_s, u"2001-01-01T00:01:00Z"_s)});
        QTest::newRow("fractional size") << fileOf({with(u"size"_s, 1.5)});
        QTest::newRow("size as text") << fileOf({with(u"size"_s, u"10"_s)});
        QTest::newRow("pinned as text") << fileOf({with(u"pinned"_s, u"true"_s)});
        QTest::newRow("hash as number") << fileOf({with(u"hash"_s, 5)});
        QTest::newRow("expiry as text") << fileOf({with(u"expiry"_s, u"7d"_s)});
        QTest::newRow("relative url") << fileOf({with(u"url"_s, u"s/b"_s)});
        QTest::newRow("date out of range") << fileOf({with(u"createdAt"_s, 1e300)});
    }

    void undecodableFileLoadsEmpty()
    {
        QFETCH(QByteArray, bytes);
        writeFile(m_archive, bytes);
        auto store = load();
        QVERIFY(store->recent().isEmpty());
        // Nothing is written at load: the file waits for the next change.
        QCOMPARE(readFile(m_archive), bytes);

        QVERIFY(store->persist());
        QCOMPARE(readFile(m_archive), "[]"_ba);
    }

    void optionalKeysAndUnknownKeys()
    {
        QJsonObject full = record(u"a"_s);
        full.insert("hash", QString(64, u'f'));
        full.insert("createdAt", 0.25);
        full.insert("error", u"The upload was interrupted."_s);
        full.insert("pinned", true);
        full.insert("alias", u"holiday"_s);
        full.insert("aliasUrl", server + u"/holiday"_s);
        full.insert("expiry", QJsonObject{{"maxSeconds", 604800}});
        full.insert("expiresAt", 86400);
        full.insert("expiresAfter", 86400);
        full.insert("maxDownloads", 10);
        full.insert("somethingNew", QJsonObject{{"x", 1}});
        QJsonObject nulls = record(u"b"_s);
        nulls.insert("hash", QJsonValue::Null);
        writeFile(m_archive, fileOf({full, nulls}));

        auto store = load();
        QCOMPARE(store->recent().size(), 2);
        const Transfer& a = store->recent()[0];
        QCOMPARE(a.hash, QString(64, u'f'));
        QCOMPARE(a.createdAt, QDateTime::fromString(u"2001-01-01T00:00:00.250Z"_s, Qt::ISODateWithMs));
        QCOMPARE(a.pinned, true);
        QCOMPARE(a.aliasUrl, QUrl(server + u"/holiday"_s));
        QCOMPARE(a.expiry, Share::Expiry{604800});
        QCOMPARE(a.expiresAt, QDateTime::fromString(u"2001-01-02T00:00:00Z"_s, Qt::ISODate));
        QCOMPARE(a.expiresAfter, 86400);
        QCOMPARE(a.maxDownloads, 10);
        // Written before links could expire: nothing known about it.
        QCOMPARE(store->recent()[1].hash, std::nullopt);
        QVERIFY(!store->recent()[1].expiry && !store->recent()[1].expiresAt &&
                !store->recent()[1].maxDownloads);

        QVERIFY(store->persist());
        const QJsonArray saved = readArray(m_archive);
        full.remove("somethingNew");
        QCOMPARE(saved[0].toObject(), full);
        QCOMPARE(saved[1].toObject(), record(u"b"_s));
    }

    void otherServersDropped()
    {
        const QList<QJsonObject> objects{record(u"keep1"_s), record(u"port"_s, server + u":8443"_s),
                                         record(u"http"_s, u"http://velloq.test"_s),
                                         record(u"other"_s, u"https://elsewhere.test"_s), record(u"keep2"_s)};
        writeFile(m_archive, fileOf(objects));
        const QString droppedKey = Transfers::tokenKey(QUrl(server + u":8443"_s), u"port"_s);
        QCoro::waitFor(m_keyring.write(service, droppedKey, u"old-token"_s));
        QCOMPARE(lookUp(droppedKey), u"old-token"_s);

        auto store = load();
        QStringList ids;
        for (const Transfer& transfer : store->recent())
            ids.append(transfer.id);
        QCOMPARE(ids, (QStringList{u"keep1"_s, u"keep2"_s}));
        QCOMPARE(lookUp(droppedKey), std::nullopt);
        QCOMPARE(readArray(m_archive).size(), 5);

        store->togglePin(u"keep2"_s);
        const QJsonArray saved = readArray(m_archive);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[0].toObject().value("id"), u"keep1"_s);
    }

    void togglePin_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<QJsonValue>("written");
        QTest::newRow("absent, once") << QJsonValue(QJsonValue::Undefined) << 1 << QJsonValue(true);
        QTest::newRow("absent, twice")
            << QJsonValue(QJsonValue::Undefined) << 2 << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("false, once") << QJsonValue(false) << 1 << QJsonValue(true);
        QTest::newRow("true, once") << QJsonValue(true) << 1 << QJsonValue(QJsonValue::Undefined);
    }

    void togglePin()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, toggles);
        QFETCH(QJsonValue, written);
        QJsonObject object = record(u"b"_s);
        if (!stored.isUndefined())
            object.insert("pinned", stored);
        writeFile(m_archive, fileOf({record(u"a"_s), object}));

        auto store = load();
        QSignalSpy changes(store.get(), &Transfers::recentChanged);
        for (int i = 0; i < toggles; ++i)
            store->togglePin(u"b"_s);
        QCOMPARE(changes.size(), toggles);
        const QJsonArray saved = readArray(m_archive);
        QCOMPARE(saved[1].toObject().value("id"), u"b"_s);
        QCOMPARE(saved[1].toObject().value("pinned"), written);
        QVERIFY(!saved[0].toObject().contains("pinned"));
    }

    void togglePinOfUnknownIdWritesNothing()
    {
        writeFile(m_archive, fileOf({record(u"a"_s)}));
        const QByteArray before = readFile(m_archive);
        auto store = load();
        QSignalSpy changes(store.get(), &Transfers::recentChanged);
        store->togglePin(u"nope"_s);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(readFile(m_archive), before);
    }

    void datesAreReferenceSeconds()
    {
        QJsonObject object = record(u"a"_s);
        object.insert("modified", 60);
        object.insert("createdAt", -86400.5);
        writeFile(m_archive, fileOf({object}));

        auto store = load();
        QCOMPARE(store->recent()[0].modified, QDateTime::fromString(u"2001-01-01T00:01:00Z"_s, Qt::ISODate));
        QCOMPARE(store->recent()[0].createdAt,
                 QDateTime::fromString(u"2000-12-30T23:59:59.500Z"_s, Qt::ISODateWithMs));
        QVERIFY(store->persist());
        const QJsonObject saved = readArray(m_archive)[0].toObject();
        QVERIFY(saved.value("modified").isDouble());
        QCOMPARE(saved.value("modified").toDouble(), 60.0);
        QCOMPARE(saved.value("createdAt").toDouble(), -86400.5);
        QVERIFY(readFile(m_archive).contains("\"modified\":60"));
    }

    void legacyTokensMigrate()
    {
        QJsonObject a = record(u"a"_s);
        a.insert("token", u"token-a"_s);
        QJsonObject b = record(u"b/ü"_s);
        b.insert("token", u"token-b"_s);
        writeFile(m_archive, fileOf({a, b}));

        auto store = load();
        QCOMPARE(store->recent()[0].token, u"token-a"_s);
        QCOMPARE(store->recent()[1].token, u"token-b"_s);
        QCOMPARE(lookUp(Transfers::tokenKey(QUrl(server), u"a"_s)), u"token-a"_s);
        QCOMPARE(lookUp(Transfers::tokenKey(QUrl(server), u"b/ü"_s)), u"token-b"_s);
        // Rewritten once, without them.
        const QByteArray saved = readFile(m_archive);
        QVERIFY(!saved.contains("token"));
        QCOMPARE(readArray(m_archive).size(), 2);

        // The next start leaves them in the keyring until an operation needs one.
        store.reset();
        store = load();
        QCOMPARE(store->recent()[0].token, QString());
        QCOMPARE(store->recent()[1].token, QString());
        QCOMPARE(readFile(m_archive), saved);
    }

    void tokenMissingEverywhereStaysEmpty()
    {
        writeFile(m_archive, fileOf({record(u"never-stored"_s)}));
        auto store = load();
        QCOMPARE(store->recent()[0].token, QString());
    }

    void failingKeyringKeepsTokensInMemory()
    {
        QJsonObject a = record(u"a"_s);
        a.insert("token", u"token-a"_s);
        const QByteArray bytes = fileOf({a, record(u"b"_s)});
        writeFile(m_archive, bytes);
        MemoryCredentialStore broken;
        broken.failure = u"The keyring is locked."_s;

        QTest::ignoreMessage(QtCriticalMsg, "Transfer history unavailable: The keyring is locked.");
        auto store = load(broken);
        QCOMPARE(store->recent()[0].token, u"token-a"_s);
        QCOMPARE(store->recent()[1].token, QString());
        // The only copy of the token is not thrown away at load.
        QCOMPARE(readFile(m_archive), bytes);
    }

    void noTokenInAnyFile()
    {
        QJsonObject a = record(u"a"_s);
        a.insert("token", u"SECRET-token-a"_s);
        writeFile(m_archive, fileOf({a}));
        auto store = load();
        store->togglePin(u"a"_s);
        store->update(u"a"_s, std::nullopt, u"The upload was interrupted."_s);
        QCOMPARE(store->recent()[0].token, u"SECRET-token-a"_s);

        QDirIterator files(QFileInfo(m_archive).path(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            ++count;
            QVERIFY2(!readFile(path).contains("SECRET"), qPrintable(path));
        }
        QCOMPARE(count, 1);
    }

    void permissions()
    {
        // Two missing folders; their parent exists and keeps its mode.
        const QString parent = QFileInfo(QFileInfo(QFileInfo(m_archive).path()).path()).path();
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0755) == 0);
        m_archive = parent + u"/data/Velloq/Transfers.json"_s;

        auto store = load();
        QVERIFY(store->persist());
        QCOMPARE(modeOf(m_archive), mode_t(0600));
        QCOMPARE(modeOf(parent + u"/data/Velloq"_s), mode_t(0700));
        QCOMPARE(modeOf(parent + u"/data"_s), mode_t(0700));
        QCOMPARE(modeOf(parent), mode_t(0755));

        // Every write leaves it 0600, whatever happened to it in between.
        QVERIFY(::chmod(QFile::encodeName(m_archive).constData(), 0644) == 0);
        QVERIFY(store->persist());
        QCOMPARE(modeOf(m_archive), mode_t(0600));
    }

    void failedSaveIsLoggedAndKeepsHistory()
    {
        writeFile(m_archive, fileOf({record(u"a"_s)}));
        auto store = load();
        // A regular file where the folder should be: no folder can be created.
        const QString blocker = m_folder.filePath(u"blocker"_s);
        writeFile(blocker, "x");
        auto stuck = std::make_unique<OpenTransfers>(blocker + u"/Velloq/Transfers.json"_s, m_pasteboard,
                                                     m_keyring, m_alerts, m_banner);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Transfer history unavailable: .+"_s));
        QVERIFY(!stuck->persist());
        QVERIFY(m_alerts.shown.isEmpty());
    }

    void updateWritesAnswerAndError()
    {
        QJsonObject a = record(u"a"_s);
        a.insert("error", u"Old failure"_s);
        a.insert("alias", u"kept"_s);
        writeFile(m_archive, fileOf({a, record(u"a"_s)}));
        auto store = load();

        Share share;
        share.id = u"a"_s;
        share.offset = 4;
        share.status = u"pending"_s;
        share.alias = u"ignored"_s;
        store->update(u"a"_s, share, std::nullopt);
        QCOMPARE(store->recent()[0].offset, 4);
        QCOMPARE(store->recent()[0].error, std::nullopt);
        QCOMPARE(store->recent()[0].alias, u"kept"_s);
        QCOMPARE(store->recent()[1].offset, 0);

        store->update(u"a"_s, std::nullopt, u"The upload was interrupted."_s);
        QCOMPARE(store->recent()[0].offset, 4);
        const QJsonObject saved = readArray(m_archive)[0].toObject();
        QCOMPARE(saved.value("offset").toInteger(), 4);
        QCOMPARE(saved.value("error"), u"The upload was interrupted."_s);
    }

    void activeAndUploadsSignalOnlyOnChange()
    {
        auto store = load();
        QSignalSpy active(store.get(), &Transfers::activeChanged);
        QSignalSpy uploads(store.get(), &Transfers::uploadsChanged);
        store->setActive({u"a"_s});
        store->setActive({u"a"_s});
        store->setActive({});
        QCOMPARE(active.size(), 2);

        auto handle = std::make_shared<CancelToken>();
        store->setUploads({{u"a"_s, handle}});
        store->setUploads({{u"a"_s, handle}});
        store->setUploads({{u"a"_s, std::make_shared<CancelToken>()}});
        QCOMPARE(uploads.size(), 2);
    }

    void copy()
    {
        auto store = load();
        store->copy(QUrl(u"https://velloq.test/s/a b"_s));
        QCOMPARE(m_pasteboard.string(), u"https://velloq.test/s/a%20b"_s);
        QCOMPARE(m_banner.shown,
                 (QList<RecordingBanner::Notice>{
                     {u"Link copied"_s, u"You can now paste the link."_s, u"checkmark.circle.fill"_s}}));
        QVERIFY(m_alerts.shown.isEmpty());
    }

    void copyRefused()
    {
        auto store = load();
        m_pasteboard.refuses = true;
        store->copy(QUrl(u"https://velloq.test/s/a"_s));
        QCOMPARE(m_alerts.shown, QStringList{u"Could not copy the link."_s});
        QVERIFY(m_banner.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TransfersTest)
#include "TransfersTest.moc"
