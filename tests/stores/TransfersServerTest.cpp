// The upload engine against the real velloq-server on loopback, with the real keyring.
#include "core/CancelToken.h"
#include "core/Error.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/ShareAPI.h"
#include "stores/Transfers.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/ServerProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The server built next to this test unless VELLOQ_SERVER_BIN names one.
QString serverProgram()
{
    const QString named = qEnvironmentVariable("VELLOQ_SERVER_BIN");
    if (!named.isEmpty())
        return named;
    // The application's folder is known only once the application object exists. The test class is
    // created after it, so its server member may call this.
    return QCoreApplication::applicationDirPath() + u"/../../server/velloq-server"_s;
}

// Runs a coroutine to its end from ordinary test code. Returns an empty string on success or the
// description of the Error it threw; in that case the value is left untouched.
template <typename T> QString run(QCoro::Task<T> task, std::optional<T>* value = nullptr)
{
    QEventLoop loop;
    bool done = false;
    QString failure;
    // Task and references are passed as parameters because the lambda object is gone after this
    // statement, while the coroutine may still be suspended. Parameters live in the coroutine's
    // own frame. The locals they refer to stay alive because run() does not return before the
    // coroutine is done.
    [](QCoro::Task<T> task, std::optional<T>* value, QString& failure, bool& done,
       QEventLoop& loop) -> QCoro::Task<> {
        try {
            T result = co_await std::move(task);
            if (value)
                *value = std::move(result);
        } catch (const Error& error) {
            failure = error.description();
        }
        done = true;
        loop.quit();
    }(std::move(task), value, failure, done, loop);
    // A task that never has to wait finishes during the call above. Its quit() then had no running
    // loop to stop, and entering the loop now would block for good.
    if (!done)
        loop.exec();
    return failure;
}

// A task without a result has nothing to put into the optional, so it is wrapped in one that
// returns true. Errors pass through the wrapper to the handler in the other overload.
QString run(QCoro::Task<> task)
{
    return run([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

QByteArray get(const QUrl& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion is deferred to an event loop, so the reply can still be read in the next statement.
    reply->deleteLater();
    // A failed request is turned into text starting with "failed: ", the prefix that the test for
    // a revoked link looks for.
    return reply->error() == QNetworkReply::NoError ? reply->readAll()
                                                    : QByteArray("failed: " + reply->errorString().toUtf8());
}

// The content depends on the size alone, so a download can be compared with the bytes that were
// uploaded. The loop sets every byte, which is why the buffer may start uninitialised.
QByteArray bytesOf(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

} // namespace

// One server process, folder and keyring serve all the tests. They stay apart by giving each store
// its own name and each shared file its own name.
class TransfersServerTest : public QObject
{
    Q_OBJECT

    ServerProcess m_server{serverProgram()};
    QTemporaryDir m_folder;
    MemoryPasteboard m_pasteboard;
    KeychainCredentialStore m_keyring;
    RecordingAlerts m_alerts;
    RecordingBanner m_banner;

    // The name picks the folder of the saved state. A second store with the same name therefore
    // picks up what the first one saved, which is how a restart is played through.
    std::unique_ptr<Transfers> makeStore(const QString& name)
    {
        auto store = std::make_unique<Transfers>(m_folder.filePath(name + u"/Velloq/Transfers.json"_s),
                                                 m_pasteboard, m_keyring, m_alerts, m_banner);
        if (!store->isLoaded())
            QSignalSpy(store.get(), &Transfers::loaded).wait(30000);
        return store;
    }

    // A short write ends the run at once, since later comparisons would be meaningless. The file
    // is closed and flushed when the function returns, before a store reads it.
    QUrl makeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return QUrl::fromLocalFile(file.fileName());
    }

    // Returns the share's id, or an empty string after logging why it failed. An id does not mean
    // that the upload is finished; callers wait for idle() for that.
    QString share(Transfers& store, const QUrl& file)
    {
        std::optional<QString> id;
        const QString failure = run(store.share(file), &id);
        if (!failure.isEmpty())
            qWarning("share failed: %s", qUtf8Printable(failure));
        return id.value_or(QString());
    }

    static bool idle(const Transfers& store) { return store.active().isEmpty() && store.uploads().isEmpty(); }

private slots:
    // Runs once, before the other tests, which Qt Test skips if a check in here fails.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY2(QFileInfo(serverProgram()).isExecutable(), qPrintable(serverProgram()));
        // Small chunks, so a few megabytes make several of them.
        QVERIFY2(m_server.start({u"--chunk-size"_s, u"1M"_s}), qPrintable(m_server.log()));
        // Before anything reads the service origin.
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
    }

    void sharedUploadedDownloadedAndReused()
    {
        // The odd remainder makes the last chunk a short one: at 1M each, this content takes three
        // full chunks and a small fourth.
        const QByteArray content = bytesOf(3 * 1024 * 1024 + 12345);
        const QUrl file = makeFile(u"report.bin"_s, content);
        auto store = makeStore(u"shared"_s);
        const QString id = share(*store, file);
        QVERIFY(!id.isEmpty());
        // A copy, so the link can still be compared after the store has updated its own record.
        const Transfer record = store->recent().at(0);
        QCOMPARE(m_pasteboard.string(), record.url.toString());
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 60000);
        QCOMPARE(store->recent().at(0).status, u"ready"_s);
        QCOMPARE(store->recent().at(0).offset, content.size());
        QCOMPARE(store->recent().at(0).error, std::nullopt);
        QVERIFY(get(QUrl(record.url.toString() + u"/download"_s)) == content);

        // The same unchanged file again: the same share, its link copied once more.
        QTRY_VERIFY(store->recent().at(0).hash.has_value());
        // Emptied so that the comparison below can only succeed if the second share copies the
        // link again.
        m_pasteboard = MemoryPasteboard();
        QCOMPARE(share(*store, file), id);
        QCOMPARE(store->recent().size(), 1);
        QCOMPARE(m_pasteboard.string(), record.url.toString());
    }

    void resumesAfterRestart()
    {
        const QByteArray content = bytesOf(4 * 1024 * 1024 + 7);
        const QUrl file = makeFile(u"resumed.bin"_s, content);
        QString id;
        {
            auto first = makeStore(u"restarted"_s);
            // The process ends as soon as the service holds one chunk: the upload stops
            // where it is, with nothing reported.
            connect(first.get(), &Transfers::transferChanged, this, [&](const QString& changed) {
                // This stops the upload through its own handle and leaves the record in place.
                // Transfers::cancel() would forget the share, and nothing would be left to resume.
                const auto handle = first->uploads().value(changed);
                if (handle && first->recent().at(0).offset > 0)
                    handle->cancel();
            });
            id = share(*first, file);
            QVERIFY(!id.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(idle(*first), 60000);
        }
        auto second = makeStore(u"restarted"_s);
        QCOMPARE(second->recent().at(0).id, id);
        QCOMPARE(second->recent().at(0).error, std::nullopt);
        const qint64 saved = second->recent().at(0).offset;
        // The saved offset must lie strictly inside the file. At zero, retry() would start over,
        // and at the full size there would be nothing left to send.
        QVERIFY(saved > 0 && saved < content.size());
        // Loading alone does not restart the upload; the retry() below does.
        QVERIFY(second->active().isEmpty());

        second->retry(id);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*second), 60000);
        QCOMPARE(second->recent().at(0).status, u"ready"_s);
        // Comparing the whole download shows that the parts sent before and after the restart join
        // without a gap or an overlap.
        QVERIFY(get(QUrl(second->recent().at(0).url.toString() + u"/download"_s)) == content);
    }

    void cancelForgetsAndTellsService()
    {
        const QUrl file = makeFile(u"dropped.bin"_s, bytesOf(3 * 1024 * 1024));
        auto store = makeStore(u"cancelled"_s);
        bool cancelled = false;
        connect(store.get(), &Transfers::transferChanged, this, [&](const QString& changed) {
            // The signal can fire again before the cancel takes effect, so the flag keeps it to a
            // single request. Waiting for an offset above zero makes sure the service already
            // holds part of the file.
            if (!cancelled && !store->recent().isEmpty() && store->recent().at(0).offset > 0) {
                cancelled = true;
                // Deferred to the event loop so that the store is not changed while it is still
                // emitting its signal. The id is captured by copy because the signal's argument is
                // gone by then.
                QTimer::singleShot(0, store.get(), [&store, changed] { store->cancel(changed); });
            }
        });
        const QString id = share(*store, file);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(store->recent().isEmpty(), 60000);
        QVERIFY(idle(*store));

        // Withdrawn from the service: its link no longer says it is still uploading.
        const ShareAPI api(m_server.baseUrl());
        // Polled, since the local record may disappear before the service has handled the
        // withdrawal.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::optional<Share> seen;
                return run(api.fetch(id), &seen) == u"The share could not be found."_s;
            }(),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::optional<std::optional<QString>> token;
                run(m_keyring.read(QString::fromLatin1(Transfers::tokenService),
                                   Transfers::tokenKey(m_server.baseUrl(), id)),
                    &token);
                // The two levels mean different things: an empty outer value is a failed read, an
                // empty inner one a missing token. Only the second counts, so a keyring error
                // cannot pass for a deleted token.
                return token && !token->has_value();
            }(),
            30000);
    }

    void deleteRevokesTheLinkAndForgets()
    {
        const QUrl file = makeFile(u"revoked.txt"_s, bytesOf(2000));
        auto store = makeStore(u"deleted"_s);
        const QString id = share(*store, file);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 60000);
        const QUrl link = store->recent().at(0).url;

        // An empty string from run() means that the call succeeded.
        QCOMPARE(run(store->deleteShare(id)), QString());
        QVERIFY(store->recent().isEmpty());
        QVERIFY(get(QUrl(link.toString() + u"/download"_s)).startsWith("failed: "));
        std::optional<Share> seen;
        QCOMPARE(run(ShareAPI(m_server.baseUrl()).fetch(id), &seen), u"The share could not be found."_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::optional<std::optional<QString>> token;
                run(m_keyring.read(QString::fromLatin1(Transfers::tokenService),
                                   Transfers::tokenKey(m_server.baseUrl(), id)),
                    &token);
                return token && !token->has_value();
            }(),
            30000);

        // Gone on the service already: the record goes all the same.
        const QString other = share(*store, makeFile(u"gone.txt"_s, bytesOf(10)));
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 60000);
        // Removes the share directly at the service, behind the store's back. The store still has
        // its record, and deleteShare() has to treat the missing share as success.
        QCOMPARE(run(ShareAPI(m_server.baseUrl()).remove(other, store->recent().at(0).token)), QString());
        QCOMPARE(run(store->deleteShare(other)), QString());
        QVERIFY(store->recent().isEmpty());
    }

    void customName()
    {
        const QByteArray content = bytesOf(1000);
        const QUrl file = makeFile(u"named.txt"_s, content);
        auto store = makeStore(u"named"_s);
        const QString id = share(*store, file);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(idle(*store), 60000);

        // Surrounding spaces and capitals do not survive: the name is stored as
        // "quarterly-report".
        QCOMPARE(run(store->alias(id, u"  Quarterly-Report "_s)), QString());
        const Transfer record = store->recent().at(0);
        QCOMPARE(record.alias, u"quarterly-report"_s);
        QVERIFY(record.aliasUrl);
        // Setting a name also replaces the copied link with the one that uses the name.
        QCOMPARE(m_pasteboard.string(), record.aliasUrl->toString());
        QVERIFY(get(QUrl(record.aliasUrl->toString() + u"/download"_s)) == content);

        // A name the service refuses leaves the record as it was.
        QVERIFY(!run(store->alias(id, u"api"_s)).isEmpty());
        QCOMPARE(store->recent().at(0).alias, u"quarterly-report"_s);

        // A name made only of spaces removes the current one, and its link goes with it.
        QCOMPARE(run(store->alias(id, u"  "_s)), QString());
        QCOMPARE(store->recent().at(0).alias, std::nullopt);
        QCOMPARE(store->recent().at(0).aliasUrl, std::nullopt);
    }
};

// The application object made here provides the event loop for run(), get() and the polling
// checks, as well as the folder that serverProgram() starts from.
QTEST_GUILESS_MAIN(TransfersServerTest)
#include "TransfersServerTest.moc"
