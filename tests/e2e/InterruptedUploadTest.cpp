// An upload whose service goes away looks interrupted wherever it is listed, is announced
// once with a "Retry" button, and that button finishes it byte for byte: the real
// velloq-server, the real keyring and the session's notification daemon.
#include "app/UploadNotifier.h"
#include "core/Transfer.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "stores/Transfers.h"
#include "stores/UploadResumer.h"
#include "support/MemoryTrayItem.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingThumbnails.h"
#include "support/RecordingWorkspace.h"
#include "support/ServerProcess.h"
#include "support/TestClock.h"
#include "views/TransferDetailsMenu.h"
#include "views/TransferMenu.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray dunstctl(const QStringList& arguments)
{
    QProcess tool;
    tool.start(u"dunstctl"_s, arguments);
    tool.waitForFinished(20000);
    return tool.readAllStandardOutput();
}

int displayed()
{
    return dunstctl({u"count"_s, u"displayed"_s}).trimmed().toInt();
}

// Summary and body of what dunst showed, newest first.
QList<QPair<QString, QString>> history()
{
    QList<QPair<QString, QString>> entries;
    const QJsonArray data =
        QJsonDocument::fromJson(dunstctl({u"history"_s})).object().value(u"data"_s).toArray();
    const auto text = [](const QJsonObject& entry, const QString& name) {
        return entry.value(name).toObject().value(u"data"_s).toString();
    };
    for (const QJsonValue& entry : data.at(0).toArray())
        entries.append({text(entry.toObject(), u"summary"_s), text(entry.toObject(), u"body"_s)});
    return entries;
}

QByteArray download(const QUrl& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

QByteArray content(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 5);
    return bytes;
}

} // namespace

class InterruptedUploadTest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({u"--chunk-size"_s, u"1M"_s}), qPrintable(m_server.log()));
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
    }

    void stoppedServiceThenRetryFromTheNotification()
    {
        MemoryPasteboard pasteboard;
        KeychainCredentialStore keyring;
        RecordingAlerts alerts;
        RecordingBanner banner;
        Transfers transfers(m_folder.filePath(u"Velloq/Transfers.json"_s), pasteboard, keyring, alerts,
                            banner);
        if (!transfers.isLoaded())
            QVERIFY(QSignalSpy(&transfers, &Transfers::loaded).wait(30000));

        FreedesktopNotificationCenter center;
        UploadNotifier notifier(transfers, center, banner);
        QSignalSpy answered(&notifier, &UploadNotifier::answered);
        notifier.start();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        QVERIFY(notifier.allowed());
        dunstctl({u"close-all"_s});
        const qsizetype earlier = history().size();

        const QByteArray bytes = content(12 * 1024 * 1024 + 321);
        QFile file(m_folder.filePath(u"big-copy.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        // The service stops once it holds a few chunks.
        bool stopped = false;
        connect(&transfers, &Transfers::transferChanged, this, [&] {
            if (!stopped && !transfers.recent().isEmpty() &&
                transfers.recent().first().offset >= 3 * 1024 * 1024) {
                stopped = true;
                m_server.kill();
            }
        });
        transfers.select(QUrl::fromLocalFile(file.fileName()));
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(transfers.active().isEmpty(), 60000);
        const Transfer record = transfers.recent().first();
        QVERIFY(record.status != u"ready"_s);
        QVERIFY(record.error.has_value());
        const QString reason = *record.error;
        const qint64 percent = record.offset * 100 / record.size;

        // The menu's row: a warning mark, and what happened as its tooltip.
        Updates updates;
        MemoryCredentialStore accountKeys;
        RecordingNotificationCenter accountNotices;
        RecordingWorkspace workspace;
        Account account(m_folder.filePath(u"Velloq/Account.json"_s), accountKeys, accountNotices, banner,
                        workspace);
        TransferMenu menu(transfers, updates, account, pasteboard, workspace, alerts);
        MemoryTrayItem tray(true);
        menu.install(&tray);
        menu.menuNeedsUpdate();
        QAction* row = nullptr;
        for (QAction* item : menu.menu()->actions()) {
            if (item->text() == u"big-copy.bin"_s)
                row = item;
        }
        QVERIFY(row);
        QVERIFY(!row->icon().isNull());
        QCOMPARE(row->toolTip(), u"Interrupted — "_s + reason);

        // The submenu's status line: how far it got, and why it stopped.
        RecordingThumbnails thumbnails;
        TransferDetailsMenu details(record, transfers, workspace, thumbnails);
        QCOMPARE(details.statusItem()->text(),
                 u"Status: Interrupted at %1 % — %2"_s.arg(percent).arg(reason));

        // One notification, naming the file; its button resumes the upload to the end.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        QVERIFY2(m_server.start({u"--chunk-size"_s, u"1M"_s}), qPrintable(m_server.log()));
        dunstctl({u"action"_s, u"0"_s});
        QTRY_VERIFY_WITH_TIMEOUT(
            !transfers.active().isEmpty() || transfers.recent().first().status == u"ready"_s, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(transfers.active().isEmpty(), 60000);
        QCOMPARE(transfers.recent().first().status, u"ready"_s);
        QCOMPARE(transfers.recent().first().error, std::nullopt);
        QVERIFY(download(QUrl(record.url.toString() + u"/download"_s)) == bytes);

        dunstctl({u"close-all"_s});
        const auto entries = history();
        QCOMPARE(entries.size(), earlier + 1);
        QCOMPARE(entries.first().first, u"Upload interrupted"_s);
        QCOMPARE(entries.first().second, u"big-copy.bin: "_s + reason);
    }

    // With automatic resuming on, the service coming back is enough: no click. Waits run on
    // the test clock, so the growing waits are seen without being waited.
    void resumesByItselfOnceTheServiceIsBack()
    {
        TestClock clock;
        Clock::setSystem(&clock);
        const auto restore = qScopeGuard([] { Clock::setSystem(nullptr); });
        MemoryPasteboard pasteboard;
        KeychainCredentialStore keyring;
        RecordingAlerts alerts;
        RecordingBanner banner;
        Transfers transfers(m_folder.filePath(u"auto/Velloq/Transfers.json"_s), pasteboard, keyring, alerts,
                            banner);
        if (!transfers.isLoaded())
            QVERIFY(QSignalSpy(&transfers, &Transfers::loaded).wait(30000));
        UploadResumer resumer(transfers, [] { return true; });

        const QByteArray bytes = content(6 * 1024 * 1024 + 99);
        QFile file(m_folder.filePath(u"resumed.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        bool stopped = false;
        connect(&transfers, &Transfers::transferChanged, this, [&] {
            if (!stopped && !transfers.recent().isEmpty() &&
                transfers.recent().first().offset >= 2 * 1024 * 1024) {
                stopped = true;
                m_server.kill();
            }
        });
        transfers.select(QUrl::fromLocalFile(file.fileName()));
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 60000);
        // Retried by itself while the service is away: 30 s, then 60 s, …
        QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().count(std::chrono::milliseconds(60'000)) > 0, 30000);
        QVERIFY(clock.sleeps().contains(std::chrono::milliseconds(30'000)));
        QVERIFY(transfers.recent().first().status != u"ready"_s);

        QVERIFY2(m_server.start({u"--chunk-size"_s, u"1M"_s}), qPrintable(m_server.log()));
        QTRY_VERIFY_WITH_TIMEOUT(transfers.recent().first().status == u"ready"_s, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(transfers.active().isEmpty(), 10000);
        QVERIFY(download(QUrl(transfers.recent().first().url.toString() + u"/download"_s)) == bytes);
    }

    void waitsGrowToFifteenMinutes()
    {
        const QList<qint64> expected{30, 60, 120, 240, 480, 900, 900};
        for (int attempt = 0; attempt < expected.size(); ++attempt)
            QCOMPARE(UploadResumer::wait(attempt).count(), expected[attempt] * 1000);
    }
};

QTEST_MAIN(InterruptedUploadTest)
#include "InterruptedUploadTest.moc"
