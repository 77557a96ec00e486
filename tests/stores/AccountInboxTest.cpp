#include "core/CancelToken.h"
#include "core/JsonFile.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/Notifier.h"
#include "stores/Account.h"
#include "support/FakeService.h"
#include "support/OpenAccount.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;

namespace {

// A text message from alice; `created` is left out when empty.
QByteArray textMessage(const char* id, const QByteArray& text, const char* created)
{
    QByteArray json = QByteArray(R"({"id":")") + id +
                      R"(","from":"a@example.com","to":"me@example.com","kind":"pasteboard",)" +
                      R"("parts":[{"type":"public.utf8-plain-text","item":0,"size":)" +
                      QByteArray::number(text.size()) + R"(}],"size":)" + QByteArray::number(text.size()) +
                      R"(,"offset":)" + QByteArray::number(text.size()) +
                      R"(,"chunkSize":4,"status":"ready")";
    if (*created)
        json += QByteArray(R"(,"createdAt":")") + created + "\"";
    return json + '}';
}

QByteArray inbox(const QList<QByteArray>& messages, const char* tail = "")
{
    return R"({"email":"me@example.com","messages":[)" + messages.join(',') +
           R"(],"contacts":[{"email":"a@example.com","status":"active","online":true}])" + tail + '}';
}

} // namespace

class AccountInboxTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    FakeService m_service;
    MemoryCredentialStore m_credentials;
    RecordingNotificationCenter m_notifications;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;
    MemoryPasteboard m_pasteboard;
    TestClock m_clock;

    QList<qint64> slept() const
    {
        QList<qint64> found;
        for (const auto duration : m_clock.sleeps())
            found.append(duration.count());
        return found;
    }

    QString archive() const { return m_folder.filePath(u"Velloq/Account.json"_s); }
    QString history() const { return m_folder.filePath(u"Velloq/Exchanges.json"_s); }
    QString downloads() const { return m_folder.filePath(u"Downloads"_s); }
    QString receiving() const { return m_folder.filePath(u"Velloq/Receiving.json"_s); }
    QString tokenKey() const { return Account::tokenKey(m_service.origin(), u"me@example.com"_s); }

    std::unique_ptr<OpenAccount> signedIn()
    {
        JsonFile::write(archive(), "{\"email\":\"me@example.com\",\"server\":\"" +
                                       m_service.origin().toString().toUtf8() + "\"}");
        m_credentials.entries.insert({QString::fromLatin1(Account::tokenService), tokenKey()}, u"tok-1"_s);
        auto account =
            std::make_unique<OpenAccount>(archive(), m_credentials, m_notifications, m_banner, m_workspace);
        if (!account->isLoaded())
            QSignalSpy(account.get(), &Account::loaded).wait(10000);
        account->setPasteboard(&m_pasteboard);
        account->setDownloads(downloads());
        QSignalSpy answered(&account->notifier(), &Notifier::answered);
        account->notifier().start();
        if (answered.isEmpty())
            answered.wait(5000);
        return account;
    }

    QList<QByteArray> targets(qsizetype from) const
    {
        QList<QByteArray> found;
        for (qsizetype i = from; i < m_service.requests().size(); ++i)
            found.append(m_service.requests().at(i).method + ' ' + m_service.requests().at(i).target);
        return found;
    }

    // Lets the loop run until the service saw `count` more requests, then stops it.
    void runUntil(OpenAccount& account, qsizetype before, qsizetype count)
    {
        QVERIFY(m_service.waitForRequests(before + count));
        QVERIFY(account.poller());
        account.poller()->cancel();
        QTest::qWait(0);
    }

    static constexpr char poll[] = "GET /api/v1/messages?wait=25";

private slots:
    void initTestCase()
    {
        qputenv("VELLOQ_SERVER", m_service.origin().toString().toUtf8());
        QVERIFY(m_folder.isValid());
        Clock::setSystem(&m_clock);
    }

    void cleanupTestCase() { Clock::setSystem(nullptr); }

    void init()
    {
        m_notifications.posted.clear();
        m_clock.clearSleeps();
        m_pasteboard.content.clear();
        QFile::remove(history());
        QFile::remove(receiving());
        QDir(downloads()).removeRecursively();
        QDir().mkpath(downloads());
        m_service.setFallback(Response::hang());
    }

    void cleanup()
    {
        m_service.closeAll();
        m_service.setFallback(Response::empty(599));
    }

    // Messages are applied earliest first (no date first of all), each downloaded,
    // recorded, announced and acknowledged before the next.
    void receivesInCreationOrder()
    {
        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(200, inbox({textMessage("late", "third", "2024-05-01T10:00:02Z"),
                                                     textMessage("early", "second", "2024-05-01T10:00:01Z"),
                                                     textMessage("undated", "first", "")})));
        for (const char* text : {"first", "second", "third"}) {
            m_service.enqueue(Response::json(200, text));
            m_service.enqueue(Response::empty(204));
        }
        account->poll();
        runUntil(*account, before, 8);

        const QList<QByteArray> expected{poll,
                                         "GET /api/v1/messages/undated/data",
                                         "POST /api/v1/messages/undated/ack",
                                         "GET /api/v1/messages/early/data",
                                         "POST /api/v1/messages/early/ack",
                                         "GET /api/v1/messages/late/data",
                                         "POST /api/v1/messages/late/ack",
                                         poll};
        QCOMPARE(targets(before), expected);
        QCOMPARE(m_pasteboard.string(), std::optional(u"third"_s));
        QCOMPARE(account->contacts().size(), 1);

        QCOMPARE(account->exchanges().size(), 3);
        const Exchange& newest = account->exchanges().first();
        QCOMPARE(newest.text, std::optional(u"third"_s));
        QCOMPARE(newest.contact, u"a@example.com"_s);
        QVERIFY(!newest.sent);
        QCOMPARE(newest.summary, u"text"_s);
        QCOMPARE(newest.messageId, std::nullopt);

        QCOMPARE(m_notifications.posted.size(), 3);
        QCOMPARE(m_notifications.posted.last().title, u"New content in your clipboard from a@example.com"_s);
        QCOMPARE(m_notifications.posted.last().body, u"Paste text anywhere."_s);
        QVERIFY(!m_notifications.posted.last().failure);
        for (const char* id : {"undated", "early", "late"})
            QVERIFY(!QFile::exists(QDir::tempPath() + u"/Velloq-"_s + QLatin1String(id)));
    }

    void filesGoToDownloads()
    {
        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        const QByteArray files =
            R"({"id":"f1","from":"a@example.com","to":"me@example.com","kind":"files","parts":[)"
            R"({"name":"a.txt","item":0,"size":1},{"name":"b.txt","item":1,"size":2},)"
            R"({"name":"c.txt","item":2,"size":3}],"size":6,"offset":6,"chunkSize":4,"status":"ready"})";
        m_service.enqueue(Response::json(200, inbox({files})));
        m_service.enqueue(Response::json(200, "abbccc"));
        m_service.enqueue(Response::empty(204));
        account->poll();
        runUntil(*account, before, 4);

        QCOMPARE(m_notifications.posted.size(), 1);
        QCOMPARE(m_notifications.posted.first().body, u"Saved to your Downloads folder: 3 files."_s);
        const QStringList saved{downloads() + u"/a.txt"_s, downloads() + u"/b.txt"_s,
                                downloads() + u"/c.txt"_s};
        QCOMPARE(m_notifications.posted.first().reveal, saved);
        QFile c(saved.at(2));
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), "ccc");
        QCOMPARE(account->exchanges().first().files.size(), 3);
        QCOMPARE(account->exchanges().first().text, std::nullopt);
        QCOMPARE(m_pasteboard.fileUrls().size(), 3);
    }

    // Each try is on disk before the content is applied: one that takes the app down
    // still counts, and after five such starts the message is given up, not applied.
    void triesSurviveARestart()
    {
        // A clipboard that reads the tries file at the moment it is written, as a crash
        // there would leave it.
        struct Probe : MemoryPasteboard
        {
            QString file;
            QByteArray seen;
            bool writeItems(const QList<PasteboardItem>& items) override
            {
                seen = JsonFile::read(file);
                return MemoryPasteboard::writeItems(items);
            }
        } probe;
        probe.file = receiving();

        auto first = signedIn();
        first->setPasteboard(&probe);
        qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(200, inbox({textMessage("m1", "hello", "")})));
        m_service.enqueue(Response::json(200, "hello"));
        m_service.enqueue(Response::empty(204));
        first->poll();
        runUntil(*first, before, 4);
        QCOMPARE(probe.seen, QByteArray(R"({"m1":1})"));
        QCOMPARE(probe.string(), std::optional(u"hello"_s));
        QVERIFY(!QFile::exists(receiving()));
        first.reset();

        // Five starts died while applying m2.
        JsonFile::write(receiving(), R"({"m2":5})");
        QFile::remove(history());
        auto next = signedIn();
        before = m_service.requests().size();
        m_service.enqueue(Response::json(200, inbox({textMessage("m2", "boom", "")})));
        m_service.enqueue(Response::empty(204));
        next->poll();
        runUntil(*next, before, 3);
        QCOMPARE(targets(before), (QList<QByteArray>{poll, "POST /api/v1/messages/m2/ack", poll}));
        QCOMPARE(m_notifications.posted.last().body,
                 u"Text was lost: Velloq quit each time it received it."_s);
        QVERIFY(m_notifications.posted.last().failure);
        QVERIFY(next->exchanges().isEmpty());
        QVERIFY(!QFile::exists(receiving()));
    }

    // Content larger than the clipboard takes arrives in Downloads, announced as such.
    void oversizedTextGoesToDownloads()
    {
        auto account = signedIn();
        account->setClipboardLimit(4);
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(200, inbox({textMessage("m1", "hello", "")})));
        m_service.enqueue(Response::json(200, "hello"));
        m_service.enqueue(Response::empty(204));
        account->poll();
        runUntil(*account, before, 4);

        const QString saved = downloads() + u"/Text.txt"_s;
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "hello");
        QCOMPARE(m_pasteboard.fileUrls(), QList{QUrl::fromLocalFile(saved)});
        QCOMPARE(m_notifications.posted.last().body, u"Saved to your Downloads folder: text."_s);
        QCOMPARE(m_notifications.posted.last().reveal, QStringList{saved});
        QCOMPARE(account->exchanges().first().files, QList{QUrl::fromLocalFile(saved)});
    }

    // A failed download or apply leaves the message for the next cycle, except a
    // 404, which is acknowledged.
    void failedMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("announced");

        QTest::newRow("gone") << 404 << QByteArray(R"({"error":"Not found."})") << true << false;
        QTest::newRow("server error") << 503 << QByteArray(R"({"error":"Busy."})") << false << false;
        QTest::newRow("cannot apply") << 200 << QByteArray("xy") << false << false;
    }

    void failedMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, data);
        QFETCH(bool, acknowledged);
        QFETCH(bool, announced);

        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        // Five bytes announced, so two bytes cannot be applied.
        m_service.enqueue(Response::json(200, inbox({textMessage("m1", "hello", "")})));
        m_service.enqueue(Response::json(status, data));
        if (acknowledged)
            m_service.enqueue(Response::empty(204));
        account->poll();
        runUntil(*account, before, acknowledged ? 4 : 3);

        QCOMPARE(targets(before).contains("POST /api/v1/messages/m1/ack"), acknowledged);
        QCOMPARE(targets(before).last(), poll);
        QVERIFY(account->exchanges().isEmpty());
        QVERIFY(m_pasteboard.content.isEmpty());
        QCOMPARE(m_notifications.posted.size(), announced ? 1 : 0);
        if (announced) {
            QCOMPARE(m_notifications.posted.first().title,
                     u"Content from a@example.com could not be received"_s);
            QVERIFY(m_notifications.posted.first().failure);
        }
    }

    // A message is tried again on later cycles, each after a back-off, applied once,
    // and given up with a notice after five failed tries.
    void retriedMessages_data()
    {
        QTest::addColumn<QList<int>>("downloads");
        QTest::addColumn<QList<int>>("acks");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::addColumn<QList<qint64>>("sleeps");
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("lost");

        const QByteArray data = "GET /api/v1/messages/m1/data";
        const QByteArray ack = "POST /api/v1/messages/m1/ack";
        QTest::newRow("download fails twice")
            << QList<int>{503, 503, 200} << QList<int>{204}
            << QList<QByteArray>{poll, data, poll, data, poll, data, ack, poll} << QList<qint64>{2000, 4000}
            << 1 << QString();
        QTest::newRow("download always fails")
            << QList<int>{503, 503, 503, 503, 503} << QList<int>{204}
            << QList<QByteArray>{poll, data, poll, data, poll, data, poll, data, poll, data, ack, poll}
            << QList<qint64>{2000, 4000, 8000, 16000} << 0
            << u"Text was lost: The content could not be downloaded."_s;
        QTest::newRow("cannot apply")
            << QList<int>{206, 206, 206, 206, 206} << QList<int>{204}
            << QList<QByteArray>{poll, data, poll, data, poll, data, poll, data, poll, data, ack, poll}
            << QList<qint64>{2000, 4000, 8000, 16000} << 0
            << u"Text was lost: The content arrived incomplete."_s;
        QTest::newRow("acknowledgement fails once")
            << QList<int>{200} << QList<int>{503, 204} << QList<QByteArray>{poll, data, ack, poll, ack, poll}
            << QList<qint64>{2000} << 1 << QString();
    }

    void retriedMessages()
    {
        QFETCH(QList<int>, downloads);
        QFETCH(QList<int>, acks);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(QList<qint64>, sleeps);
        QFETCH(int, applied);
        QFETCH(QString, lost);

        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        // Answers in the order the requests are expected; the last poll is held.
        for (qsizetype i = 0; i + 1 < expected.size(); ++i) {
            if (expected[i] == poll) {
                m_service.enqueue(Response::json(200, inbox({textMessage("m1", "hello", "")})));
            } else if (expected[i].endsWith("/data")) {
                const int status = downloads.takeFirst();
                // 206: an answer that downloads but is too short to apply.
                m_service.enqueue(status == 206 ? Response::json(200, "he")
                                                : Response::json(status, status == 200 ? "hello" : "{}"));
            } else {
                m_service.enqueue(Response::empty(acks.takeFirst()));
            }
        }
        account->poll();
        runUntil(*account, before, expected.size());

        QCOMPARE(targets(before), expected);
        QCOMPARE(slept(), sleeps);
        QCOMPARE(account->exchanges().size(), applied);
        const auto notices = m_notifications.posted;
        QCOMPARE(notices.size(), applied + (lost.isEmpty() ? 0 : 1));
        if (!lost.isEmpty()) {
            QCOMPARE(notices.last().title, u"Content from a@example.com could not be received"_s);
            QCOMPARE(notices.last().body, lost);
            QVERIFY(notices.last().failure);
        }
    }

    // Failed cycles wait 2, 4, 8, 16, 32, then 60 s; a good cycle starts over.
    void backOff()
    {
        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        for (int i = 0; i < 7; ++i)
            m_service.enqueue(i == 3 ? Response::json(200, "not an inbox") : Response::json(503, "{}"));
        m_service.enqueue(Response::json(200, inbox({})));
        m_service.enqueue(Response::json(500, "{}"));
        account->poll();
        runUntil(*account, before, 10);
        const QList<qint64> expected{2000, 4000, 8000, 16000, 32000, 60000, 60000, 2000};
        QCOMPARE(slept(), expected);
    }

    void unauthorizedSignsOutLocally()
    {
        auto account = signedIn();
        account->record(Exchange{QUuid::createUuid(),
                                 u"me@example.com"_s,
                                 u"a@example.com"_s,
                                 true,
                                 QDateTime::currentDateTimeUtc(),
                                 u"pasteboard"_s,
                                 u"text"_s,
                                 u"hi"_s,
                                 {},
                                 {},
                                 {}});
        QVERIFY(QFile::exists(history()));
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(401, R"({"error":"Sign in again."})"));
        QSignalSpy poller(account.get(), &Account::pollerChanged);
        account->poll();
        QVERIFY(m_service.waitForRequests(before + 1));
        QTRY_VERIFY(!account->saved());
        QTRY_VERIFY(!account->poller());
        QVERIFY(!QFile::exists(archive()));
        QVERIFY(!QFile::exists(history()));
        QVERIFY(account->exchanges().isEmpty());
        QVERIFY(account->contacts().isEmpty());
        QTRY_VERIFY(m_credentials.entries.isEmpty());
        QTest::qWait(50);
        QCOMPARE(m_service.requests().size(), before + 1);
        QVERIFY(m_clock.sleeps().isEmpty());
    }

    // Delivered ids mark the sent entries and save; an answer without any saves nothing.
    void deliveredMarks()
    {
        auto account = signedIn();
        Exchange sent{QUuid::createUuid(),
                      u"me@example.com"_s,
                      u"a@example.com"_s,
                      true,
                      QDateTime::currentDateTimeUtc(),
                      u"pasteboard"_s,
                      u"text"_s,
                      u"hi"_s,
                      {},
                      u"m9"_s,
                      {}};
        account->record(sent);
        QFile::remove(history());
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(200, inbox({})));
        m_service.enqueue(Response::json(200, inbox({}, R"(,"delivered":["m8","m9"])")));
        m_service.enqueue(Response::json(200, "{}"));
        m_service.enqueue(Response::json(200, "{}"));
        // The service repeats a delivery until it is confirmed: a repeat changes nothing.
        m_service.enqueue(Response::json(200, inbox({}, R"(,"delivered":["m9"])")));
        m_service.enqueue(Response::json(200, "{}"));
        account->poll();
        QVERIFY(m_service.waitForRequests(before + 2));
        QVERIFY(!QFile::exists(history()));
        QVERIFY(m_service.waitForRequests(before + 5));
        QCOMPARE(account->exchanges().first().delivered, std::optional(true));
        const auto saved = Exchange::decodeList(JsonFile::read(history()));
        QVERIFY(saved);
        QCOMPARE(saved->first().delivered, std::optional(true));
        QFile::remove(history());
        QVERIFY(m_service.waitForRequests(before + 7));
        account->poller()->cancel();
        const QList<QByteArray> requested = targets(before + 2);
        QCOMPARE(requested.mid(0, 2),
                 (QList<QByteArray>{"POST /api/v1/messages/m8/ack", "POST /api/v1/messages/m9/ack"}));
        QVERIFY(requested.at(3).endsWith("/m9/ack"));
        QVERIFY(!QFile::exists(history()));
    }

    // Stopping the loop while the long poll is held ends it without touching contacts.
    void cancelWhileWaiting()
    {
        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        account->poll();
        QVERIFY(m_service.waitForRequests(before + 1));
        QSignalSpy contacts(account.get(), &Account::contactsChanged);
        account->poller()->cancel();
        QTRY_VERIFY(!account->poller());
        QVERIFY(contacts.isEmpty());
        QTest::qWait(50);
        QCOMPARE(m_service.requests().size(), before + 1);
    }
};

QTEST_GUILESS_MAIN(AccountInboxTest)
#include "AccountInboxTest.moc"
