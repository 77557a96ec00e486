#include "support/AppProcess.h"
#include "support/FakeService.h"
#include "support/ServerProcess.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

// `velloq share` and `velloq history` as a user runs them, against the real service on
// loopback, in this process and through the running app.
class ShareCommandTest : public QObject
{
    Q_OBJECT
private:
    ServerProcess server;
    QTemporaryDir files;

    // A command in the same private home as `app`.
    std::unique_ptr<AppProcess> command(AppProcess& app)
    {
        auto cli = std::make_unique<AppProcess>();
        cli->environment() = app.environment();
        return cli;
    }

    std::unique_ptr<AppProcess> newHome()
    {
        auto app = std::make_unique<AppProcess>();
        app->environment().insert(QStringLiteral("VELLOQ_SERVER"), server.baseUrl().toString());
        return app;
    }

    QString makeFile(const QString& name, qint64 size)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator{quint32(size)};
        for (qint64 left = size; left > 0; left -= block.size()) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block.constData(), qMin<qint64>(left, block.size()));
        }
        return path;
    }

    static QByteArray sha256(const QString& path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        file.open(QIODevice::ReadOnly);
        hash.addData(&file);
        return hash.result().toHex();
    }

    static QByteArray download(const QString& link)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(link + QStringLiteral("/download"))));
        QEventLoop loop;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { hash.addData(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        hash.addData(reply->readAll());
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok ? hash.result().toHex() : QByteArray("error: " + reply->errorString().toUtf8());
    }

    static QJsonArray history(AppProcess& home)
    {
        auto cli = std::make_unique<AppProcess>();
        cli->environment() = home.environment();
        if (cli->run({QStringLiteral("history"), QStringLiteral("--json")}) != 0)
            return {};
        return QJsonDocument::fromJson(cli->standardOutput()).array();
    }

    // The last two columns of the newest line of `velloq history`: expiry and download limit.
    static QStringList historyLimits(AppProcess& home)
    {
        auto cli = std::make_unique<AppProcess>();
        cli->environment() = home.environment();
        if (cli->run({QStringLiteral("history")}) != 0)
            return {};
        return firstLine(cli->standardOutput()).split(u'\t').mid(5);
    }

    // The service's owner read of share `id`.
    static QJsonObject serviceRead(const QUrl& service, const QString& id)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply =
            manager.get(QNetworkRequest(QUrl(service.toString() + QStringLiteral("/api/v1/shares/") + id)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // The command on its own, then handing its work to the running tray app.
    static void inProcessAndThroughTheApp()
    {
        QTest::addColumn<bool>("throughApp");
        QTest::newRow("in process") << false;
        QTest::newRow("through the app") << true;
    }

    static QString firstLine(const QByteArray& output)
    {
        return QString::fromUtf8(output).section('\n', 0, 0);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELLOQ_BIN") || qEnvironmentVariableIsEmpty("VELLOQ_SERVER_BIN"))
            QSKIP("VELLOQ_BIN and VELLOQ_SERVER_BIN name the binaries under test");
        QVERIFY(server.start({QStringLiteral("--dev")}));
    }

    void sharedFileDownloadsIdentical_data()
    {
        QTest::addColumn<bool>("throughApp");
        QTest::addColumn<qint64>("size");
        QTest::newRow("in process, several chunks") << false << qint64(9 * 1024 * 1024 + 17);
        QTest::newRow("in process, empty file") << false << qint64(0);
        QTest::newRow("through the app") << true << qint64(6 * 1024 * 1024 + 3);
    }

    void sharedFileDownloadsIdentical()
    {
        QFETCH(bool, throughApp);
        QFETCH(qint64, size);
        const QString path = makeFile(QStringLiteral("shared %1 ü.bin").arg(QTest::currentDataTag()), size);

        auto home = newHome();
        if (throughApp) {
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                QSKIP("The tray app needs a display (run under scripts/test-env)");
            QVERIFY2(home->start(), qPrintable(home->log()));
        }
        auto cli = command(*home);
        const int status = cli->run({QStringLiteral("share"), QStringLiteral("--wait"), path}, 120000);
        QVERIFY2(status == 0, qPrintable(cli->log() + home->log()));
        const QString link = firstLine(cli->standardOutput());
        QVERIFY2(link.startsWith(server.baseUrl().toString() + QStringLiteral("/s/")),
                 qPrintable(cli->log()));
        QCOMPARE(download(link), sha256(path));

        // The same unchanged file again: the same link, no second record.
        auto again = command(*home);
        QCOMPARE(again->run({QStringLiteral("share"), QStringLiteral("--wait"), path}, 120000), 0);
        QCOMPARE(firstLine(again->standardOutput()), link);
        QCOMPARE(history(*home).size(), 1);
        if (throughApp)
            QCOMPARE(home->terminate(), 0);
    }

    void jsonDescribesTheCompleteTransfer()
    {
        const QString path = makeFile(QStringLiteral("json.bin"), 1000);
        auto home = newHome();
        auto cli = command(*home);
        const int status = cli->run(
            {QStringLiteral("share"), QStringLiteral("--wait"), QStringLiteral("--json"), path}, 60000);
        QVERIFY2(status == 0, qPrintable(cli->log()));
        const QJsonObject transfer = QJsonDocument::fromJson(cli->standardOutput()).object();
        QCOMPARE(transfer.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
        QCOMPARE(transfer.value(QStringLiteral("size")).toInteger(), 1000);
        QCOMPARE(transfer.value(QStringLiteral("offset")).toInteger(), 1000);
        QVERIFY(!transfer.contains(QStringLiteral("token")));
        QVERIFY(!cli->log().contains(QStringLiteral("token")));
    }

    void deleteRevokesTheLink_data() { inProcessAndThroughTheApp(); }

    // The link stops working for everyone, the record goes, and a second delete knows
    // nothing of it.
    void deleteRevokesTheLink()
    {
        QFETCH(bool, throughApp);
        const QString path = makeFile(QStringLiteral("revoked %1.bin").arg(QTest::currentDataTag()), 5000);
        auto home = newHome();
        if (throughApp) {
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                QSKIP("The tray app needs a display (run under scripts/test-env)");
            QVERIFY2(home->start(), qPrintable(home->log()));
        }
        auto cli = command(*home);
        QCOMPARE(cli->run({QStringLiteral("share"), QStringLiteral("--wait"), path}, 120000), 0);
        const QString link = firstLine(cli->standardOutput());
        QCOMPARE(download(link), sha256(path));
        const QString id = history(*home).first().toObject().value(QStringLiteral("id")).toString();

        auto remove = command(*home);
        const int removed = remove->run({QStringLiteral("share"), QStringLiteral("--delete"), id}, 120000);
        QVERIFY2(removed == 0, qPrintable(cli->log() + remove->log() + home->log()));
        QVERIFY(download(link).startsWith("error: "));
        QCOMPARE(history(*home).size(), 0);
        auto again = command(*home);
        QCOMPARE(again->run({QStringLiteral("share"), QStringLiteral("--delete"), id}), 1);
        QVERIFY2(again->log().contains(QStringLiteral("No upload with the id")), qPrintable(again->log()));
        if (throughApp)
            QCOMPARE(home->terminate(), 0);
    }

    void limitsAreSet_data()
    {
        QTest::addColumn<bool>("throughApp");
        QTest::addColumn<QStringList>("limits");
        QTest::addColumn<bool>("expires");     // a day ahead
        QTest::addColumn<int>("maxDownloads"); // 0: none
        const QStringList day{QStringLiteral("--expire"), QStringLiteral("1d")};
        const QStringList once{QStringLiteral("--max-downloads"), QStringLiteral("1")};
        for (const bool throughApp : {false, true}) {
            const char* way = throughApp ? "through the app" : "in process";
            QTest::addRow("expire, %s", way) << throughApp << day << true << 0;
            QTest::addRow("download limit, %s", way) << throughApp << once << false << 1;
            QTest::addRow("both, %s", way) << throughApp << day + once << true << 1;
        }
    }

    // `--expire 1d` gives the new link an expiry a day ahead on the service, `--max-downloads 1`
    // lets it be downloaded once, and --json and the history show them.
    void limitsAreSet()
    {
        QFETCH(bool, throughApp);
        QFETCH(QStringList, limits);
        QFETCH(bool, expires);
        QFETCH(int, maxDownloads);
        const QString path = makeFile(QStringLiteral("expiring %1.bin").arg(QTest::currentDataTag()), 3000);
        auto home = newHome();
        if (throughApp) {
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                QSKIP("The tray app needs a display (run under scripts/test-env)");
            QVERIFY2(home->start(), qPrintable(home->log()));
        }
        auto cli = command(*home);
        // The service keeps whole seconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const int status = cli->run(QStringList{QStringLiteral("share")} + limits +
                                        QStringList{QStringLiteral("--wait"), QStringLiteral("--json"), path},
                                    120000);
        QVERIFY2(status == 0, qPrintable(cli->log() + home->log()));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        const QJsonObject record = QJsonDocument::fromJson(cli->standardOutput()).object();
        const QString expiresAt = record.value(QStringLiteral("expiresAt")).toString(QStringLiteral("-"));
        if (expires) {
            const QDateTime when = QDateTime::fromString(expiresAt, Qt::ISODate);
            QVERIFY2(when >= before.addDays(1) && when <= after.addDays(1),
                     cli->standardOutput().constData());
            QCOMPARE(record.value(QStringLiteral("expiresAfter")).toInteger(), 86400);
        } else {
            QCOMPARE(expiresAt, QStringLiteral("-"));
        }
        QCOMPARE(record.value(QStringLiteral("maxDownloads")).toInt(), maxDownloads);
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
        const QJsonObject held = serviceRead(server.baseUrl(), record.value(QStringLiteral("id")).toString());
        QCOMPARE(held.value(QStringLiteral("expiresAt")).toString(QStringLiteral("-")), expiresAt);
        QCOMPARE(held.value(QStringLiteral("maxDownloads")).toInt(), maxDownloads);
        const QJsonObject kept = history(*home).first().toObject();
        QCOMPARE(kept.value(QStringLiteral("expiresAt")).toString(QStringLiteral("-")), expiresAt);
        QCOMPARE(kept.value(QStringLiteral("maxDownloads")).toInt(), maxDownloads);
        QCOMPARE(historyLimits(*home),
                 (QStringList{expires ? expiresAt : QStringLiteral("never"),
                              maxDownloads ? QString::number(maxDownloads) : QStringLiteral("unlimited")}));
        const QString link = record.value(QStringLiteral("url")).toString();
        QCOMPARE(download(link), sha256(path));
        // Once was all it allowed.
        QCOMPARE(download(link).startsWith("error: "), maxDownloads == 1);
        if (throughApp)
            QCOMPARE(home->terminate(), 0);
    }

    // A service that caps expiries refuses one beyond its cap, and says why; the file is shared
    // all the same, and the status tells a script that the expiry is missing.
    void refusedExpiryStillShares()
    {
        ServerProcess capped;
        QVERIFY(
            capped.start({QStringLiteral("--dev"), QStringLiteral("--max-expiry"), QStringLiteral("12h")}));
        const QString path = makeFile(QStringLiteral("capped.bin"), 2000);
        auto home = newHome();
        home->environment().insert(QStringLiteral("VELLOQ_SERVER"), capped.baseUrl().toString());
        auto cli = command(*home);
        QCOMPARE(cli->run({QStringLiteral("share"), QStringLiteral("--expire"), QStringLiteral("1d"),
                           QStringLiteral("--wait"), path},
                          120000),
                 1);
        const QString link = firstLine(cli->standardOutput());
        QVERIFY2(link.startsWith(capped.baseUrl().toString() + QStringLiteral("/s/")),
                 qPrintable(cli->log()));
        QVERIFY2(cli->log().contains(
                     QStringLiteral("velloq: The link\u2019s expiry was not set. This server keeps "
                                    "shared files for at most")),
                 qPrintable(cli->log()));
        QCOMPARE(download(link), sha256(path));
        QVERIFY(!history(*home).first().toObject().contains(QStringLiteral("expiresAt")));
    }

    // A service from before link expiry does not say it offers it: the command does not ask it,
    // shares the file, prints the link and says why the expiry is missing.
    void serviceWithoutExpiry()
    {
        FakeService service;
        // An empty file is complete once reserved: no chunk follows.
        service.enqueue(FakeService::Response::json(
            201,
            R"({"id":"old1","url":"http://127.0.0.1/s/old1","name":"empty.txt","size":0,"offset":0,)"
            R"("chunkSize":4096,"status":"ready","writeToken":"w","createdAt":"2025-03-01T09:30:00Z"})"));
        const QString path = makeFile(QStringLiteral("empty.txt"), 0);
        AppProcess cli;
        cli.environment().insert(QStringLiteral("VELLOQ_SERVER"), service.origin().toString());
        // In this process, with no app to start: the fake service answers only while we wait here.
        cli.environment().remove(QStringLiteral("DISPLAY"));
        cli.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
        QVERIFY(cli.start({QStringLiteral("share"), QStringLiteral("--expire"), QStringLiteral("7d"), path},
                          QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!cli.isRunning(), 60000);
        QVERIFY(cli.waitForExit());
        QCOMPARE(cli.process().exitCode(), 1);
        QCOMPARE(firstLine(cli.standardOutput()), QStringLiteral("http://127.0.0.1/s/old1"));
        QVERIFY2(
            cli.log().contains(QStringLiteral(
                "velloq: The link\u2019s expiry was not set. The service does not support link expiry.")),
            qPrintable(cli.log()));
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().method, QByteArray("POST"));
    }

    // The sharing process dies mid-upload; the record stays interrupted and a retry
    // finishes it from the service's offset, or a cancel removes it.
    void interruptedUploadRetriesOrCancels_data()
    {
        QTest::addColumn<bool>("throughApp");
        QTest::addColumn<bool>("retry");
        // A headless share with no keyring keeps the key for its own run only.
        QTest::addColumn<bool>("keyring");
        QTest::newRow("command killed, retried") << false << true << true;
        QTest::newRow("app killed, retried") << true << true << true;
        QTest::newRow("command killed, cancelled") << false << false << true;
        QTest::newRow("no keyring, cancel refused") << false << false << false;
    }

    void interruptedUploadRetriesOrCancels()
    {
        QFETCH(bool, throughApp);
        QFETCH(bool, retry);
        QFETCH(bool, keyring);
        if (throughApp && qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("The tray app needs a display (run under scripts/test-env)");
        const QString path =
            makeFile(QStringLiteral("large %1.bin").arg(QTest::currentDataTag()), 400ll << 20);

        auto home = newHome();
        if (!keyring) {
            home->environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                       QStringLiteral("unix:path=/nonexistent/bus"));
            home->environment().remove(QStringLiteral("DISPLAY"));
            home->environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        auto cli = command(*home);
        AppProcess* victim = cli.get();
        if (throughApp) {
            QVERIFY2(home->start(), qPrintable(home->log()));
            victim = home.get();
        }
        QVERIFY(cli->start({QStringLiteral("share"), QStringLiteral("--wait"), path}, QString()));

        // Kill as soon as the history shows bytes accepted, before the last chunk.
        QString id;
        qint64 offset = 0;
        const QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            const QJsonArray records = history(*home);
            if (!records.isEmpty()) {
                const QJsonObject record = records.first().toObject();
                id = record.value(QStringLiteral("id")).toString();
                offset = record.value(QStringLiteral("offset")).toInteger();
                if (offset > 0)
                    break;
            }
        }
        QVERIFY2(offset > 0 && offset < (400ll << 20), qPrintable(QString::number(offset)));
        QTRY_COMPARE_WITH_TIMEOUT(
            cli->log().contains(QStringLiteral("cannot be changed or deleted later from this machine")),
            !keyring, 5000);
        ::kill(pid_t(victim->pid()), SIGKILL);
        QVERIFY(victim->waitForExit());
        if (throughApp) {
            cli->waitForExit();
            QVERIFY2(home->start(), qPrintable(home->log()));
        }
        const QJsonObject left = history(*home).first().toObject();
        QCOMPARE(left.value(QStringLiteral("id")).toString(), id);
        QVERIFY(left.value(QStringLiteral("status")).toString() != QLatin1String("ready"));

        auto next = command(*home);
        if (retry) {
            const int exitCode = next->run({QStringLiteral("share"), QStringLiteral("--retry"), id,
                                            QStringLiteral("--wait"), QStringLiteral("--json")},
                                           300000);
            QVERIFY2(exitCode == 0, qPrintable(next->log()));
            const QJsonObject done = QJsonDocument::fromJson(next->standardOutput()).object();
            QCOMPARE(done.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
            QCOMPARE(download(done.value(QStringLiteral("url")).toString()), sha256(path));
        } else if (keyring) {
            QCOMPARE(next->run({QStringLiteral("share"), QStringLiteral("--cancel"), id}), 0);
            QCOMPARE(history(*home).size(), 0);
        } else {
            // Said plainly, and the record kept, rather than a success while the link still answers.
            QCOMPARE(next->run({QStringLiteral("share"), QStringLiteral("--cancel"), id}), 1);
            QVERIFY2(next->log().contains(QStringLiteral("cannot be withdrawn from the service")),
                     qPrintable(next->log()));
            QCOMPARE(history(*home).size(), 1);
        }
        if (throughApp)
            QCOMPARE(home->terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(ShareCommandTest)
#include "ShareCommandTest.moc"
