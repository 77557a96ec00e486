// The details submenu of an upload: its rows for each state of the upload, its statistics
// reads, and the whole path against the real velloq-server.
#include "views/TransferDetailsMenu.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "stores/Transfers.h"
#include "support/FakeService.h"
#include "support/OpenTransfers.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/RecordingThumbnails.h"
#include "support/RecordingWorkspace.h"
#include "support/Screenshots.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"
#include "views/AliasField.h"
#include "views/DeleteLinkDialog.h"
#include "views/StatsHistogram.h"
#include "views/WrappedText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

QJsonObject record(const QString& id, const QUrl& server, const QString& status, qint64 offset,
                   const QJsonObject& extra = {})
{
    QJsonObject object{
        {"id", id},
        {"url", server.toString() + u"/s/"_s + id},
        {"source", u"file:///home/user/"_s + id + u".txt"_s},
        {"server", server.toString()},
        {"size", 1000},
        {"modified", 60},
        {"offset", offset},
        {"status", status},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QByteArray shareJson(const QString& id, const QJsonValue& stats, const QJsonObject& extra = {})
{
    QJsonObject object{{"id", id},         {"url", u"http://127.0.0.1/s/"_s + id},
                       {"name", "a.txt"},  {"size", 1000},
                       {"offset", 1000},   {"chunkSize", 4096},
                       {"status", "ready"}};
    if (!stats.isUndefined())
        object.insert(u"stats"_s, stats);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Titles of the visible rows, views as "[view]".
QStringList rows(const QMenu& menu)
{
    QStringList titles;
    for (QAction* action : menu.actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator())
            titles.append(u"---"_s);
        else if (qobject_cast<QWidgetAction*>(action))
            titles.append(u"[view]"_s);
        else
            titles.append(action->text());
    }
    return titles;
}

// The Expires (or other) choices: "*" before the checked one, a disabled one in parentheses.
QStringList choices(const QList<QAction*>& items)
{
    QStringList shown;
    for (const QAction* choice : items) {
        QString text = choice->text();
        if (!choice->isEnabled())
            text = u"("_s + text + u")"_s;
        shown.append((choice->isChecked() ? u"*"_s : QString()) + text);
    }
    return shown;
}

QStringList choices(const TransferDetailsMenu& menu)
{
    return choices(menu.expiryChoices());
}

// A finished upload "x" on `server` whose service offers expiry, with its write token in memory.
struct MenuTransfer
{
    static Transfer make(const QUrl& server)
    {
        Transfer transfer;
        transfer.id = u"x"_s;
        transfer.url = QUrl(server.toString() + u"/s/x"_s);
        transfer.source = QUrl::fromLocalFile(u"/home/user/x.txt"_s);
        transfer.server = server;
        transfer.token = u"w"_s;
        transfer.size = 1000;
        transfer.offset = 1000;
        transfer.status = u"ready"_s;
        transfer.expiry = Share::Expiry{};
        return transfer;
    }
};

// The body of `request` when it changes share "x" (PATCH) with its write token.
QByteArray patchOfX(const FakeService::Request& request)
{
    if (request.method != "PATCH" || request.target != "/api/v1/shares/x" ||
        request.header("Authorization") != "Bearer w")
        return "not a PATCH of x with its write token: " + request.method + " " + request.target;
    return request.body;
}

int curl(const QStringList& arguments)
{
    QProcess process;
    process.start(u"curl"_s, QStringList{u"-sf"_s, u"-o"_s, u"/dev/null"_s} + arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitCode();
}

} // namespace

Q_DECLARE_METATYPE(FakeService::Response)

class TransferDetailsMenuTest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    QTemporaryDir m_folder;
    MemoryPasteboard m_pasteboard;
    MemoryCredentialStore m_credentials;
    RecordingAlerts m_alerts;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;
    RecordingThumbnails m_thumbnails;
    int m_stores = 0;

    std::unique_ptr<OpenTransfers> makeStore(const QList<QJsonObject>& records = {})
    {
        const QString path = m_folder.filePath(u"store%1/Transfers.json"_s.arg(++m_stores));
        QDir().mkpath(QFileInfo(path).path());
        QJsonArray array;
        for (const QJsonObject& object : records)
            array.append(object);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the history");
        file.write(QJsonDocument(array).toJson());
        file.close();
        auto store = std::make_unique<OpenTransfers>(path, m_pasteboard, m_credentials, m_alerts, m_banner);
        if (!store->isLoaded())
            QSignalSpy(store.get(), &Transfers::loaded).wait(10000);
        return store;
    }

    Transfer transferOf(const Transfers& store, const QString& id)
    {
        for (const Transfer& transfer : store.recent()) {
            if (transfer.id == id)
                return transfer;
        }
        qFatal("no such record");
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(m_server.start());
        // The history keeps only records of the current service.
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
    }

    void rowsFollowTheUploadState_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("statusRow");
        QTest::newRow("ready") << u"ready"_s << 1000ll << false << QString()
                               << QStringList{u"Copy Link"_s, u"Pin"_s, u"Delete Link…"_s}
                               << u"Status: Ready"_s;
        QTest::newRow("running") << u"pending"_s << 420ll << true << QString()
                                 << QStringList{u"Copy Link"_s, u"Pin"_s, u"Cancel Upload"_s}
                                 << u"Status: Uploading 42%"_s;
        QTest::newRow("interrupted")
            << u"pending"_s << 425ll << false << u"The source file is no longer accessible."_s
            << QStringList{u"Copy Link"_s, u"Pin"_s, u"Retry Upload"_s, u"Remove Interrupted Upload"_s}
            << u"Status: Interrupted at 42 % — The source file is no longer accessible."_s;
        QTest::newRow("running with an error")
            << u"pending"_s << 425ll << true << u"The upload state changed."_s
            << QStringList{u"Copy Link"_s, u"Pin"_s, u"Cancel Upload"_s}
            << u"Status: Interrupted at 42 % — The upload state changed."_s;
        // Stopped with the app: no reason known.
        QTest::newRow("interrupted by quitting")
            << u"pending"_s << 290ll << false << QString()
            << QStringList{u"Copy Link"_s, u"Pin"_s, u"Retry Upload"_s, u"Remove Interrupted Upload"_s}
            << u"Status: Interrupted at 29 %"_s;
    }

    void rowsFollowTheUploadState()
    {
        QFETCH(QString, status);
        QFETCH(qint64, offset);
        QFETCH(bool, active);
        QFETCH(QString, error);
        QFETCH(QStringList, actions);
        QFETCH(QString, statusRow);
        QJsonObject extra{{"createdAt", 60}};
        if (!error.isEmpty())
            extra.insert(u"error"_s, error);
        auto store = makeStore({record(u"a"_s, m_server.baseUrl(), status, offset, extra)});
        if (active)
            store->setActive({u"a"_s});
        TransferDetailsMenu menu(transferOf(*store, u"a"_s), *store, m_workspace, m_thumbnails);

        QStringList expected = actions;
        expected << u"---"_s << u"[view]"_s << u"---"_s << u"Size: 1.0 kB"_s
                 << TransferDetailsMenu::dateTitle(transferOf(*store, u"a"_s).createdAt, u"Link created"_s)
                 << u"Views: Loading…"_s << u"Downloads: Loading…"_s << statusRow << u"[view]"_s << u"---"_s
                 << u"[view]"_s;
        QCOMPARE(rows(menu), expected);
        if (!error.isEmpty())
            QCOMPARE(menu.statusItem()->toolTip(), error);
        QCOMPARE(menu.title(), u"a.txt"_s);
    }

    void dateTitles()
    {
        QCOMPARE(TransferDetailsMenu::dateTitle(std::nullopt, u"Link created"_s),
                 u"Link created: Unavailable"_s);
        const QDateTime noon(QDate(2026, 12, 15), QTime(14, 30), Qt::LocalTime);
        const QString title = TransferDetailsMenu::dateTitle(noon, u"Uploaded"_s);
        QVERIFY2(title.startsWith(u"Uploaded: Dec 15, 2026 2:30"_s) && title.endsWith(u"PM"_s),
                 qPrintable(title));
    }

    void percentAgainstAtLeastOneByte()
    {
        Transfer empty;
        empty.status = u"pending"_s;
        QCOMPARE(TransferDetailsMenu::statusTitle(empty, true), u"Status: Uploading 0%"_s);
        empty.offset = 1;
        QCOMPARE(TransferDetailsMenu::statusTitle(empty, true), u"Status: Uploading 100%"_s);
    }

    // A 41-character name is shown in full, wrapped, above the actions; 40 fit the row itself.
    void longNamesShownInFull()
    {
        auto store = makeStore();
        Transfer transfer;
        transfer.id = u"x"_s;
        transfer.server = m_server.baseUrl();
        // Names without spaces wrap inside the word, so nothing runs past the edge.
        const QString camera = u"IMG_20261215_094122_edited_final_version.jpg"_s;
        for (const QString& name : {QString(36, u'n') + u".txt"_s, QString(37, u'n') + u".txt"_s, camera,
                                    u"Holiday photos 2026 – the whole family at the lake.zip"_s}) {
            transfer.source = QUrl::fromLocalFile(u"/tmp/"_s + name);
            TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);
            const QStringList titles = rows(menu);
            const bool cut = name.size() > 40;
            QCOMPARE(titles.first() == u"[view]"_s, cut);
            if (!cut)
                continue;
            QCOMPARE(titles[1], u"---"_s);
            auto* row = qobject_cast<QWidgetAction*>(menu.actions().first());
            auto* text = row->defaultWidget()->findChild<WrappedText*>();
            QCOMPARE(text->text(), name);
            QCOMPARE(text->width(), 260);
            const int lines = text->lineCount(260);
            QVERIFY2(lines >= 2, qPrintable(name));
            QVERIFY(text->height() >= text->heightForWidth(260));
            QVERIFY(row->defaultWidget()->height() >= text->geometry().bottom());
            if (name == camera) {
                menu.popup(QPoint(40, 40));
                QTRY_VERIFY(menu.isVisible());
                Screenshots::save(menu.grab().toImage(), u"TransferDetailsMenu-long-name"_s);
                menu.hide();
            }
        }
    }

    // The state rows follow the store every 0.4 s while the submenu is open, and stop after.
    void refreshesWhileOpen()
    {
        auto store = makeStore({record(u"a"_s, m_server.baseUrl(), u"pending"_s, 100)});
        store->setActive({u"a"_s});
        TransferDetailsMenu menu(transferOf(*store, u"a"_s), *store, m_workspace, m_thumbnails);
        QCOMPARE(menu.statusItem()->text(), u"Status: Uploading 10%"_s);
        QCOMPARE(TransferDetailsMenu::refreshInterval, std::chrono::milliseconds(400));

        menu.popup(QPoint(100, 100));
        QVERIFY(menu.progressTimer().isActive());
        Share share;
        share.offset = 500;
        share.status = u"pending"_s;
        store->update(u"a"_s, share, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(menu.statusItem()->text(), u"Status: Uploading 50%"_s, 1000);
        store->togglePin(u"a"_s);
        QTRY_COMPARE_WITH_TIMEOUT(menu.pinItem()->text(), u"Unpin"_s, 1000);

        menu.hide();
        QVERIFY(!menu.progressTimer().isActive());
        share.offset = 1000;
        share.status = u"ready"_s;
        store->update(u"a"_s, share, std::nullopt);
        QTest::qWait(600);
        QCOMPARE(menu.statusItem()->text(), u"Status: Uploading 50%"_s);
    }

    // The file's folder, with the file selected; no row once the file is gone.
    void showInFolderWhileTheFileIsThere()
    {
        const QString path = m_folder.filePath(u"shown here.txt"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QJsonObject object = record(u"f"_s, m_server.baseUrl(), u"ready"_s, 1000);
        object.insert(u"source"_s, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        auto store = makeStore({object});
        TransferDetailsMenu menu(transferOf(*store, u"f"_s), *store, m_workspace, m_thumbnails);
        QCOMPARE(rows(menu).mid(0, 3), (QStringList{u"Copy Link"_s, u"Show in Folder"_s, u"Pin"_s}));
        m_workspace.revealed.clear();
        menu.showInFolderItem()->trigger();
        QCOMPARE(m_workspace.revealed, (QList<QList<QUrl>>{{QUrl::fromLocalFile(path)}}));
        QVERIFY(QFile::remove(path));
        menu.refreshProgress();
        QVERIFY(!rows(menu).contains(u"Show in Folder"_s));
    }

    // Removed from the store meanwhile: rows and actions use the copy the menu was built with.
    void missingFromStoreFallsBackToItsCopy()
    {
        auto store = makeStore();
        Transfer transfer = Transfer::fromJson(record(u"gone"_s, m_server.baseUrl(), u"pending"_s, 250,
                                                      {{"error", "The upload was interrupted."},
                                                       {"pinned", true},
                                                       {"aliasUrl", u"http://127.0.0.1/holiday"_s}}))
                                .value();
        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);
        QCOMPARE(rows(menu).mid(0, 5), (QStringList{u"Copy Link"_s, u"Copy Custom Link"_s, u"Unpin"_s,
                                                    u"Retry Upload"_s, u"Remove Interrupted Upload"_s}));
        QCOMPARE(menu.copyAliasItem()->toolTip(), u"http://127.0.0.1/holiday"_s);
        menu.copyAliasLink();
        QCOMPARE(m_pasteboard.string().value_or(QString()), u"http://127.0.0.1/holiday"_s);
        menu.copyShareLink();
        QCOMPARE(m_pasteboard.string().value_or(QString()), transfer.url.toString());
        // The store decides: nothing to pin.
        menu.togglePin();
        QVERIFY(store->recent().isEmpty());
    }

    // Counts and the chart from the read, or "Unavailable" when there is nothing to show.
    void statistics_data()
    {
        QTest::addColumn<FakeService::Response>("answer");
        QTest::addColumn<QString>("views");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("caption");
        using R = FakeService::Response;
        const QJsonObject zero{{"views", 0}, {"downloads", 0}};
        const QJsonObject many{{"views", 1234}, {"downloads", 1}, {"hourly", QJsonObject{}}};
        QTest::newRow("zero counts") << R::json(200, shareJson(u"s"_s, zero)) << u"Views: 0"_s
                                     << u"Downloads: 0"_s << u"24h: 0 views · 0 downloads"_s;
        QTest::newRow("under a download limit")
            << R::json(200,
                       shareJson(u"s"_s, QJsonObject{{"views", 5}, {"downloads", 3}}, {{"maxDownloads", 10}}))
            << u"Views: 5"_s << u"Downloads: 3 (7 left)"_s << u"24h: 0 views · 0 downloads"_s;
        QTest::newRow("grouped counts") << R::json(200, shareJson(u"s"_s, many)) << u"Views: 1,234"_s
                                        << u"Downloads: 1"_s << u"24h: 0 views · 0 downloads"_s;
        QTest::newRow("no statistics")
            << R::json(200, shareJson(u"s"_s, QJsonValue::Undefined)) << u"Views: Unavailable"_s
            << u"Downloads: Unavailable"_s << u"History unavailable"_s;
        QTest::newRow("share gone") << R::json(404, "{}") << u"Views: Unavailable"_s
                                    << u"Downloads: Unavailable"_s << u"History unavailable"_s;
        QTest::newRow("undecodable") << R::json(200, "{\"id\":1}") << u"Views: Unavailable"_s
                                     << u"Downloads: Unavailable"_s << u"History unavailable"_s;
        QTest::newRow("no answer") << R::drop() << u"Views: Unavailable"_s << u"Downloads: Unavailable"_s
                                   << u"History unavailable"_s;
    }

    void statistics()
    {
        QFETCH(FakeService::Response, answer);
        QFETCH(QString, views);
        QFETCH(QString, downloads);
        QFETCH(QString, caption);
        FakeService service;
        answer.delayMs = 200;
        service.enqueue(answer);
        auto store = makeStore();
        Transfer transfer;
        transfer.id = u"s"_s;
        transfer.server = service.origin();
        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);

        // Opened twice before the answer: one read.
        menu.menuWillOpen();
        menu.menuDidClose();
        menu.menuWillOpen();
        QTRY_VERIFY(!menu.statsLoading());
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests()[0].method, QByteArray("GET"));
        QCOMPARE(service.requests()[0].target, QByteArray("/api/v1/shares/s"));
        QCOMPARE(menu.viewsItem()->text(), views);
        QCOMPARE(menu.downloadsItem()->text(), downloads);
        QCOMPARE(menu.histogram()->caption(), caption);

        // Each later opening reads again.
        service.enqueue(answer);
        menu.menuDidClose();
        menu.menuWillOpen();
        QVERIFY(service.waitForRequests(2));
    }

    // The answer after the menu went is dropped.
    void answerAfterTheMenuWent()
    {
        FakeService service;
        auto answer =
            FakeService::Response::json(200, shareJson(u"s"_s, QJsonObject{{"views", 1}, {"downloads", 1}}));
        answer.delayMs = 200;
        service.enqueue(answer);
        auto store = makeStore();
        Transfer transfer;
        transfer.id = u"s"_s;
        transfer.server = service.origin();
        auto menu = std::make_unique<TransferDetailsMenu>(transfer, *store, m_workspace, m_thumbnails);
        menu->menuWillOpen();
        QVERIFY(service.waitForRequests(1));
        menu.reset();
        QTest::qWait(400);
    }

    // "Delete Link…" asks first: Cancel keeps the link; Delete Link revokes it on the service
    // and forgets the record; a failure stays in the dialog, and the record with it.
    void deleteLinkAsksFirst()
    {
        auto store = makeStore({record(u"orphan"_s, m_server.baseUrl(), u"ready"_s, 1000)});
        QFile file(m_folder.filePath(u"to revoke.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2000, 'r'));
        file.close();
        const auto shared = run(store->share(QUrl::fromLocalFile(file.fileName())));
        QVERIFY(shared.value);
        const QString id = *shared.value;
        QTRY_COMPARE_WITH_TIMEOUT(transferOf(*store, id).status, u"ready"_s, 20000);
        const Transfer transfer = transferOf(*store, id);
        const QString download = transfer.url.toString() + u"/download"_s;

        const auto ask = [&](const Transfer& which) -> QPointer<DeleteLinkDialog> {
            TransferDetailsMenu menu(which, *store, m_workspace, m_thumbnails);
            if (!menu.deleteItem()->isVisible())
                return nullptr;
            menu.deleteItem()->trigger();
            return menu.deleteDialog();
        };
        QPointer<DeleteLinkDialog> dialog = ask(transfer);
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->cancelButton()->isDefault());
        dialog->cancelButton()->click();
        QTRY_VERIFY(!dialog);
        QCOMPARE(curl({download}), 0);

        dialog = ask(transfer);
        QVERIFY(dialog);
        dialog->deleteButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 10000);
        QCOMPARE(store->recent().size(), 1);
        QVERIFY(curl({download}) != 0);

        // No write token on this computer for the other record: the service is not asked.
        dialog = ask(transferOf(*store, u"orphan"_s));
        QVERIFY(dialog);
        dialog->deleteButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->deleteButton()->isEnabled(), 10000);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->note()->text(), Transfers::missingToken().description());
        QCOMPARE(store->recent().size(), 1);
        dialog->close();
    }

    // Where the service said it lets links expire: "Expires" with the current choice checked,
    // and the choices beyond its cap disabled, since it would refuse them; beside it the number
    // of downloads the link allows, where one set elsewhere is named and nothing is checked.
    void expiryRows_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("downloads"); // the download limit's row, else the expiry's
        QTest::addColumn<QString>("title");  // empty: the row is hidden
        QTest::addColumn<QStringList>("shown");
        const QJsonObject offered{{"expiry", QJsonObject{}}};
        const auto with = [&](const QJsonObject& more) {
            QJsonObject object = offered;
            for (auto it = more.begin(); it != more.end(); ++it)
                object.insert(it.key(), it.value());
            return object;
        };
        // 2001-01-01 plus that many seconds: far ahead, and long past.
        const double ahead = 2e9;
        const double past = 60;
        const QString aheadTitle = TransferDetailsMenu::dateTitle(
            QDateTime::fromString(u"2001-01-01T00:00:00Z"_s, Qt::ISODate).addSecs(qint64(ahead)),
            u"Expires"_s);
        const QStringList all{u"Never"_s, u"1 day"_s, u"7 days"_s, u"30 days"_s};

        QTest::newRow("older service") << QJsonObject{} << false << QString() << QStringList();
        QTest::newRow("never") << offered << false << u"Expires: Never"_s
                               << QStringList{u"*Never"_s, u"1 day"_s, u"7 days"_s, u"30 days"_s};
        QTest::newRow("seven days") << with({{"expiresAt", ahead}, {"expiresAfter", 604800}}) << false
                                    << aheadTitle
                                    << QStringList{u"Never"_s, u"1 day"_s, u"*7 days"_s, u"30 days"_s};
        // Set another way, to a lifetime not offered here: the date says it, nothing is checked.
        QTest::newRow("set elsewhere") << with({{"expiresAt", ahead}}) << false << aheadTitle << all;
        QTest::newRow("expired") << with({{"expiresAt", past}, {"expiresAfter", 86400}}) << false
                                 << TransferDetailsMenu::dateTitle(
                                        QDateTime::fromString(u"2001-01-01T00:01:00Z"_s, Qt::ISODate),
                                        u"Expired"_s)
                                 << QStringList{u"Never"_s, u"*1 day"_s, u"7 days"_s, u"30 days"_s};
        QTest::newRow("capped at a week")
            << QJsonObject{{"expiry", QJsonObject{{"maxSeconds", 604800}}}} << false << u"Expires: Never"_s
            << QStringList{u"*(Never)"_s, u"1 day"_s, u"7 days"_s, u"(30 days)"_s};

        QTest::newRow("no download limit from an older service")
            << QJsonObject{{"maxDownloads", 10}} << true << QString() << QStringList();
        QTest::newRow("no download limit") << offered << true << u"Download limit: None"_s
                                           << QStringList{u"*None"_s, u"1"_s, u"10"_s, u"100"_s};
        QTest::newRow("ten downloads") << with({{"maxDownloads", 10}}) << true << u"Download limit: 10"_s
                                       << QStringList{u"None"_s, u"1"_s, u"*10"_s, u"100"_s};
        QTest::newRow("downloads set elsewhere")
            << with({{"maxDownloads", 5000}}) << true << u"Download limit: 5,000"_s
            << QStringList{u"None"_s, u"1"_s, u"10"_s, u"100"_s};
    }

    void expiryRows()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(bool, downloads);
        QFETCH(QString, title);
        QFETCH(QStringList, shown);
        auto store = makeStore({record(u"e"_s, m_server.baseUrl(), u"ready"_s, 1000, extra)});
        TransferDetailsMenu menu(transferOf(*store, u"e"_s), *store, m_workspace, m_thumbnails);
        QAction* item = downloads ? menu.downloadLimitItem() : menu.expiryItem();
        QCOMPARE(item->isVisible(), !title.isEmpty());
        if (title.isEmpty())
            return;
        QCOMPARE(item->text(), title);
        // Below the custom link, in the link's own section: the expiry, then the download limit.
        const QStringList titles = rows(menu);
        const QString expires = menu.expiryItem()->text();
        QCOMPARE(titles.mid(titles.indexOf(expires) - 1, 4),
                 (QStringList{u"[view]"_s, expires, menu.downloadLimitItem()->text(), u"---"_s}));
        QCOMPARE(choices(downloads ? menu.downloadLimitChoices() : menu.expiryChoices()), shown);
        if (extra.contains(u"expiry"_s) && extra.value(u"expiry"_s).toObject().contains(u"maxSeconds"_s))
            QCOMPARE(menu.expiryChoices().last()->toolTip(),
                     u"The server keeps shared files for at most 7 days."_s);
    }

    // Choosing sends the expiry with the write token; the row then shows the service's date with
    // the choice checked. A refusal shows the service's reason in an alert and changes nothing.
    void choosingAnExpiry()
    {
        FakeService service;
        const QDateTime week = QDateTime::currentDateTimeUtc().addDays(7);
        const QString weekText = week.toString(u"yyyy-MM-ddTHH:mm:ss'Z'"_s);
        const QByteArray answer =
            shareJson(u"x"_s, QJsonObject{{"views", 0}, {"downloads", 0}},
                      {{"expiry", QJsonObject{{"maxSeconds", 2592000}}}, {"expiresAt", weekText}});
        service.enqueue(FakeService::Response::json(200, answer));
        auto store = makeStore();
        Transfer transfer = MenuTransfer::make(service.origin());
        store->setRecent({transfer});
        m_alerts.shown.clear();
        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);
        QCOMPARE(choices(menu), (QStringList{u"*Never"_s, u"1 day"_s, u"7 days"_s, u"30 days"_s}));

        menu.expiryChoices()[2]->trigger();
        QVERIFY(service.waitForRequests(1));
        const QByteArray body = patchOfX(service.requests().first());
        const QDateTime sent = QDateTime::fromString(
            QJsonDocument::fromJson(body).object().value(u"expiresAt"_s).toString(), Qt::ISODate);
        QVERIFY2(qAbs(sent.secsTo(week)) < 60, body.constData());
        QTRY_VERIFY(transferOf(*store, u"x"_s).expiresAt.has_value());
        QCOMPARE(transferOf(*store, u"x"_s).expiresAfter, 7 * 86400);
        menu.refreshProgress();
        QCOMPARE(choices(menu), (QStringList{u"(Never)"_s, u"1 day"_s, u"*7 days"_s, u"30 days"_s}));
        QCOMPARE(menu.expiryItem()->text(),
                 TransferDetailsMenu::dateTitle(QDateTime::fromString(weekText, Qt::ISODate), u"Expires"_s));
        // Looked at: the row with its date, and its choices beside it.
        service.enqueue(FakeService::Response::json(200, answer));
        menu.popup(QPoint(40, 40));
        QTRY_VERIFY(menu.isVisible() && !menu.statsLoading());
        QMenu* lifetimes = menu.expiryItem()->menu();
        const QRect row = menu.actionGeometry(menu.expiryItem()).translated(menu.pos());
        lifetimes->popup(QPoint(menu.geometry().right(), row.top()));
        QTRY_VERIFY(lifetimes->isVisible());
        QTest::qWait(200);
        Screenshots::save(Screenshots::grab(menu.geometry().united(lifetimes->geometry())),
                          u"TransferDetailsMenu-expires"_s);
        lifetimes->hide();
        menu.hide();

        const QByteArray why =
            "This server keeps shared files for at most 30 days: choose an earlier expiry.";
        service.enqueue(FakeService::Response::json(400, "{\"error\":\"" + why + "\"}"));
        const Transfer before = transferOf(*store, u"x"_s);
        menu.expiryChoices()[3]->trigger();
        QTRY_COMPARE(m_alerts.shown, QStringList{QString::fromUtf8(why)});
        QCOMPARE(transferOf(*store, u"x"_s), before);
        menu.refreshProgress();
        QCOMPARE(choices(menu), (QStringList{u"(Never)"_s, u"1 day"_s, u"*7 days"_s, u"30 days"_s}));
        QCOMPARE(service.requests().size(), 3);
        QCOMPARE(service.requests().last().method, QByteArray("PATCH"));
    }

    // Choosing sends the limit with the write token and keeps the service's answer, with the
    // expiry it holds; a refusal shows the service's reason and changes nothing.
    void choosingADownloadLimit()
    {
        FakeService service;
        const QString date = u"2031-05-01T10:00:00Z"_s;
        service.enqueue(FakeService::Response::json(
            200, shareJson(u"x"_s, QJsonValue::Undefined,
                           {{"expiry", QJsonObject{}}, {"expiresAt", date}, {"maxDownloads", 10}})));
        auto store = makeStore();
        Transfer transfer = MenuTransfer::make(service.origin());
        store->setRecent({transfer});
        m_alerts.shown.clear();
        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);

        menu.downloadLimitChoices()[2]->trigger();
        QVERIFY(service.waitForRequests(1));
        QCOMPARE(patchOfX(service.requests().first()), QByteArray(R"({"maxDownloads":10})"));
        QTRY_COMPARE(transferOf(*store, u"x"_s).maxDownloads, 10);
        QCOMPARE(transferOf(*store, u"x"_s).expiresAt, QDateTime::fromString(date, Qt::ISODate));
        menu.refreshProgress();
        QCOMPARE(menu.downloadLimitItem()->text(), u"Download limit: 10"_s);
        QCOMPARE(choices(menu.downloadLimitChoices()), (QStringList{u"None"_s, u"1"_s, u"*10"_s, u"100"_s}));

        const QByteArray why = "Send the download limit as a number from 1, or null for none.";
        service.enqueue(FakeService::Response::json(400, "{\"error\":\"" + why + "\"}"));
        const Transfer before = transferOf(*store, u"x"_s);
        menu.downloadLimitChoices()[0]->trigger();
        QTRY_COMPARE(m_alerts.shown, QStringList{QString::fromUtf8(why)});
        QCOMPARE(transferOf(*store, u"x"_s), before);
        QCOMPARE(service.requests().last().body, QByteArray(R"({"maxDownloads":null})"));
    }

    // A read of the share tells whether its service lets links expire: an older one keeps the row
    // hidden, and the row appears once the service says so, with the expiry it holds.
    void expiryRowFollowsTheService()
    {
        FakeService service;
        const QJsonObject stats{{"views", 0}, {"downloads", 0}};
        service.enqueue(FakeService::Response::json(200, shareJson(u"x"_s, stats)));
        const QString date = u"2031-05-01T10:00:00Z"_s;
        service.enqueue(FakeService::Response::json(
            200, shareJson(u"x"_s, stats, {{"expiry", QJsonObject{}}, {"expiresAt", date}})));
        auto store = makeStore();
        Transfer transfer = MenuTransfer::make(service.origin());
        transfer.expiry.reset();
        store->setRecent({transfer});
        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);
        QVERIFY(!menu.expiryItem()->isVisible());

        menu.menuWillOpen();
        QTRY_VERIFY(!menu.statsLoading());
        QCOMPARE(menu.viewsItem()->text(), u"Views: 0"_s);
        menu.refreshProgress();
        QVERIFY(!menu.expiryItem()->isVisible());
        menu.menuDidClose();

        menu.menuWillOpen();
        QTRY_VERIFY(!menu.statsLoading());
        menu.refreshProgress();
        menu.menuDidClose();
        QVERIFY(menu.expiryItem()->isVisible());
        QCOMPARE(menu.expiryItem()->text(),
                 TransferDetailsMenu::dateTitle(QDateTime::fromString(date, Qt::ISODate), u"Expires"_s));
        QCOMPARE(choices(menu), (QStringList{u"Never"_s, u"1 day"_s, u"7 days"_s, u"30 days"_s}));
        QCOMPARE(transferOf(*store, u"x"_s).expiry, Share::Expiry{});
    }

    // Share a file, open its page twice and download it once, then open its details.
    void endToEndAgainstTheService()
    {
        auto store = makeStore();
        QFile file(m_folder.filePath(u"holiday photo.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
        file.close();
        const auto shared = run(store->share(QUrl::fromLocalFile(file.fileName())));
        QVERIFY(shared.value);
        const QString id = *shared.value;
        QTRY_COMPARE_WITH_TIMEOUT(transferOf(*store, id).status, u"ready"_s, 20000);
        const Transfer transfer = transferOf(*store, id);

        QCOMPARE(curl({transfer.url.toString()}), 0);
        QCOMPARE(curl({transfer.url.toString()}), 0);
        QCOMPARE(curl({transfer.url.toString() + u"/download"_s}), 0);

        TransferDetailsMenu menu(transfer, *store, m_workspace, m_thumbnails);
        QCOMPARE(menu.aliasField()->prefix()->text(), u"127.0.0.1:%1/"_s.arg(m_server.port()));
        menu.popup(QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(menu.viewsItem()->text(), u"Views: 2"_s, 10000);
        QCOMPARE(menu.downloadsItem()->text(), u"Downloads: 1"_s);
        QVERIFY(menu.dateItem()->text().startsWith(u"Uploaded: "_s));
        // The counts are in the latest hours' bars.
        const auto buckets = menu.histogram()->buckets();
        QCOMPARE(buckets.size(), 24);
        QCOMPARE(buckets[22].views + buckets[23].views, 2);
        QCOMPARE(buckets[22].downloads + buckets[23].downloads, 1);
        QCOMPARE(menu.histogram()->caption(), u"24h: 2 views · 1 download"_s);
        QVERIFY(!menu.copyAliasItem()->isVisible());

        // Typed through the X server into the open menu as a person would: a name the service
        // refuses, then corrected. The field keeps the keyboard all along, the note says why in
        // full, and the menu stays open.
        AliasField* alias = menu.aliasField();
        const QPoint field = alias->field()->mapToGlobal(alias->field()->rect().center());
        const auto xdotool = [](const QStringList& arguments) {
            QProcess process;
            process.start(u"xdotool"_s, arguments);
            return process.waitForFinished(20000) && process.exitCode() == 0;
        };
        QVERIFY(xdotool(
            {u"mousemove"_s, QString::number(field.x()), QString::number(field.y()), u"click"_s, u"1"_s}));
        QTRY_VERIFY(alias->field()->hasFocus());
        QVERIFY(xdotool({u"key"_s, u"ctrl+a"_s, u"BackSpace"_s}));
        QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"My_Photos"_s}));
        const QString why = u"Use only lower-case letters a–z, digits and hyphens."_s;
        QTRY_COMPARE(alias->noteText(), why);
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(alias->note()->palette().color(QPalette::WindowText).red() > 200, 10000);
        QCOMPARE(alias->noteText(), why);
        QCOMPARE(alias->note()->toolTip(), why);
        QCOMPARE(alias->field()->text(), u"My_Photos"_s);
        QCOMPARE(transferOf(*store, id).alias, std::nullopt);
        QVERIFY(menu.isVisible());
        QVERIFY(alias->field()->hasFocus());
        // Wrapped, whole, and inside the menu.
        QCOMPARE(alias->note()->text(), why);
        QVERIFY(alias->note()->height() >= alias->note()->heightForWidth(alias->note()->width()));
        QTRY_VERIFY(menu.rect().contains(alias->mapTo(&menu, alias->rect().bottomRight())));
        Screenshots::save(menu.grab().toImage(), u"TransferDetailsMenu-alias-refused"_s);

        QVERIFY(xdotool({u"key"_s, u"ctrl+a"_s, u"BackSpace"_s}));
        QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"  Holiday-Photos "_s}));
        QTRY_COMPARE(alias->noteText(), u"Press Return to save and copy."_s);
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(alias->noteText(), u"Saving…"_s, 5000);
        QVERIFY(menu.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(alias->noteText(), u"Saved and copied."_s, 10000);
        QCOMPARE(alias->field()->text(), u"holiday-photos"_s);
        const Transfer named = transferOf(*store, id);
        QVERIFY(named.aliasUrl);
        QCOMPARE(m_pasteboard.string().value_or(QString()), named.aliasUrl->toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT(menu.copyAliasItem()->isVisible(), 1000);
        QCOMPARE(menu.copyAliasItem()->toolTip(), named.aliasUrl->toString());
        QCOMPARE(curl({named.aliasUrl->toString() + u"/download"_s}), 0);
        menu.hide();
    }
};

QTEST_MAIN(TransferDetailsMenuTest)
#include "TransferDetailsMenuTest.moc"
