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

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;

namespace {

const QString bob = u"b@example.com"_s;

// The service's copy of message m1 to bob: `size` bytes of plain text.
QByteArray message(qint64 offset, qint64 size, qint64 chunkSize = 4, const char* status = "pending",
                   const QByteArray& extra = {})
{
    return QByteArray(R"({"id":"m1","from":"me@example.com","to":"b@example.com","kind":"pasteboard",)") +
           R"("parts":[{"type":"public.utf8-plain-text","item":0,"size":)" + QByteArray::number(size) +
           R"(}],"size":)" + QByteArray::number(size) + R"(,"offset":)" + QByteArray::number(offset) +
           R"(,"chunkSize":)" + QByteArray::number(chunkSize) + R"(,"status":")" + status + "\"" + extra +
           '}';
}

QByteArray error(const char* text)
{
    return QByteArray(R"({"error":")") + text + "\"}";
}

// The offset and bytes one chunk request carried.
std::pair<qint64, QByteArray> chunkOf(const FakeService::Request& request)
{
    const QByteArray& body = request.body;
    const qsizetype offsetAt = body.indexOf("name=\"offset\"");
    const qsizetype offsetStart = body.indexOf("\r\n\r\n", offsetAt) + 4;
    const qint64 offset = body.mid(offsetStart, body.indexOf("\r\n", offsetStart) - offsetStart).toLongLong();
    const qsizetype chunkAt = body.indexOf("name=\"chunk\"");
    const qsizetype chunkStart = body.indexOf("\r\n\r\n", chunkAt) + 4;
    const qsizetype boundaryAt = body.lastIndexOf("\r\n--");
    return {offset, body.mid(chunkStart, boundaryAt - chunkStart)};
}

} // namespace

class AccountSendTest : public QObject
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

    std::unique_ptr<OpenAccount> signedIn()
    {
        JsonFile::write(archive(), "{\"email\":\"me@example.com\",\"server\":\"" +
                                       m_service.origin().toString().toUtf8() + "\"}");
        m_credentials.entries.insert({QString::fromLatin1(Account::tokenService),
                                      Account::tokenKey(m_service.origin(), u"me@example.com"_s)},
                                     u"tok-1"_s);
        auto account =
            std::make_unique<OpenAccount>(archive(), m_credentials, m_notifications, m_banner, m_workspace);
        if (!account->isLoaded())
            QSignalSpy(account.get(), &Account::loaded).wait(10000);
        account->setPasteboard(&m_pasteboard);
        QSignalSpy answered(&account->notifier(), &Notifier::answered);
        account->notifier().start();
        if (answered.isEmpty())
            answered.wait(5000);
        return account;
    }

    void copy(const QString& text)
    {
        m_pasteboard.content.clear();
        m_pasteboard.setString(text);
    }

    // Sends to bob and waits for the end; the arguments of sendEnded.
    QList<QVariant> sendAndWait(Account& account, const QString& to = bob)
    {
        QSignalSpy ended(&account, &Account::sendEnded);
        account.send(to);
        if (ended.isEmpty() && !ended.wait(20000))
            return {};
        return ended.first();
    }

    QList<QByteArray> targets(qsizetype from = 0) const
    {
        QList<QByteArray> found;
        for (qsizetype i = from; i < m_service.requests().size(); ++i)
            found.append(m_service.requests().at(i).method + ' ' + m_service.requests().at(i).target);
        return found;
    }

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
        QFile::remove(m_folder.filePath(u"Velloq/Exchanges.json"_s));
        copy(u"hello world"_s);
    }

    // Chunks follow the service's offsets; transient failures are retried after 500, 1000
    // and 2000 ms with the counter starting over after each accepted chunk; a conflict
    // carrying the service's newer state is followed rather than reported.
    void chunkLoopRetriesAndResynchronises()
    {
        auto account = signedIn();
        QList<double> progress;
        connect(account.get(), &Account::sendingChanged, this, [&] {
            if (account->sending().contains(bob))
                progress.append(account->sending().value(bob));
        });
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(201, message(0, 11)));
        for (int i = 0; i < 3; ++i)
            m_service.enqueue(Response::json(503, error("Busy.")));
        m_service.enqueue(Response::json(200, message(4, 11)));
        m_service.enqueue(Response::json(502, error("Busy.")));
        m_service.enqueue(Response::json(200, message(8, 11)));
        m_service.enqueue(Response::json(409, message(11, 11, 4, "ready")));

        const QList<QVariant> ended = sendAndWait(*account);
        QCOMPARE(ended.value(1).toBool(), true);
        QCOMPARE(slept(), (QList<qint64>{500, 1000, 2000, 500}));

        const QList<QByteArray> sent = targets(before);
        QCOMPARE(sent.size(), 8);
        QCOMPARE(sent.first(), "POST /api/v1/messages");
        const QJsonObject created = QJsonDocument::fromJson(m_service.requests().at(before).body).object();
        QCOMPARE(created.value(u"to"_s).toString(), bob);
        QCOMPARE(created.value(u"kind"_s).toString(), u"pasteboard"_s);
        QList<std::pair<qint64, QByteArray>> chunks;
        for (qsizetype i = before + 1; i < m_service.requests().size(); ++i) {
            QCOMPARE(m_service.requests().at(i).target, "/api/v1/messages/m1/chunk");
            chunks.append(chunkOf(m_service.requests().at(i)));
        }
        const QList<std::pair<qint64, QByteArray>> expected{
            {0, "hell"}, {0, "hell"}, {0, "hell"}, {0, "hell"}, {4, "o wo"}, {4, "o wo"}, {8, "rld"}};
        QCOMPARE(chunks, expected);
        // Started at 0, moved only by accepted chunks.
        QCOMPARE(progress, (QList<double>{0.0, 4.0 / 11, 8.0 / 11}));
        QVERIFY(account->sending().isEmpty());
        QVERIFY(account->sendTasks().isEmpty());

        QCOMPARE(account->exchanges().size(), 1);
        const Exchange& exchange = account->exchanges().first();
        QCOMPARE(exchange.contact, bob);
        QVERIFY(exchange.sent);
        QCOMPARE(exchange.owner, std::optional(u"me@example.com"_s));
        QCOMPARE(exchange.messageId, std::optional(u"m1"_s));
        QCOMPARE(exchange.text, std::optional(u"hello world"_s));
        QCOMPARE(exchange.summary, u"text"_s);
        QCOMPARE(exchange.delivered, std::nullopt);
        QVERIFY(QFile::exists(m_folder.filePath(u"Velloq/Exchanges.json"_s)));

        QCOMPARE(m_notifications.posted.size(), 1);
        QCOMPARE(m_notifications.posted.first().title, u"Sent to b@example.com"_s);
        QCOMPARE(m_notifications.posted.first().body,
                 u"They will get text when Velloq is next open and signed in on their computer."_s);
        QVERIFY(!m_notifications.posted.first().failure);
    }

    void failuresAreNotifiedAndLeaveTheMessage_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QList<QByteArray>>("answers"); // status, then body, per answer
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("sleeps");

        QTest::newRow("nothing to send")
            << QString() << QList<QByteArray>{}
            << u"The clipboard is empty, or holds content Velloq cannot send."_s << 0;
        QTest::newRow("creation refused")
            << u"hi"_s << QList<QByteArray>{"403", error("Add each other as contacts first.")}
            << u"Add each other as contacts first."_s << 0;
        QTest::newRow("503 four times")
            << u"hi"_s
            << QList<QByteArray>{"201", message(0, 2),  "503", error("Busy."),      "503", error("Busy."),
                                 "503", error("Busy."), "503", error("Still busy.")}
            << u"Still busy."_s << 3;
        QTest::newRow("401 is not retried")
            << u"hi"_s << QList<QByteArray>{"201", message(0, 2), "401", error("Sign in again.")}
            << u"Sign in again."_s << 0;
        QTest::newRow("conflict at the same offset")
            << u"hi"_s << QList<QByteArray>{"201", message(0, 2), "409", message(0, 2)}
            << u"The upload was interrupted. Try again."_s << 0;
        QTest::newRow("unknown status") << u"hi"_s << QList<QByteArray>{"201", message(0, 2, 4, "expired")}
                                        << u"The content could not be sent."_s << 0;
        // Would otherwise send empty chunks for ever.
        QTest::newRow("no room to progress") << u"hi"_s << QList<QByteArray>{"201", message(0, 2, 0)}
                                             << u"The content could not be sent."_s << 0;
    }

    void failuresAreNotifiedAndLeaveTheMessage()
    {
        QFETCH(QString, clipboard);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(QString, body);
        QFETCH(int, sleeps);

        auto account = signedIn();
        if (clipboard.isEmpty())
            m_pasteboard.content.clear();
        else
            copy(clipboard);
        const qsizetype before = m_service.requests().size();
        for (qsizetype i = 0; i + 1 < answers.size(); i += 2)
            m_service.enqueue(Response::json(answers.at(i).toInt(), answers.at(i + 1)));

        const QList<QVariant> ended = sendAndWait(*account);
        QCOMPARE(ended.value(1).toBool(), false);
        QCOMPARE(ended.value(2).toString(), body);
        QCOMPARE(m_notifications.posted.size(), 1);
        QCOMPARE(m_notifications.posted.first().title, u"Not sent to b@example.com"_s);
        QCOMPARE(m_notifications.posted.first().body, body);
        QVERIFY(m_notifications.posted.first().failure);
        QCOMPARE(m_clock.sleeps().size(), sleeps);
        QVERIFY(account->exchanges().isEmpty());
        QVERIFY(account->sending().isEmpty());
        // Exactly the scripted requests: nothing withdrawn.
        QCOMPARE(m_service.requests().size() - before, answers.size() / 2);
        for (const QByteArray& target : targets(before))
            QVERIFY2(!target.endsWith("/cancel"), target.constData());
    }

    // Cancelling withdraws the created message and tells nobody; a second send to the
    // same contact meanwhile is ignored, one to another contact runs beside it.
    void cancelWithdrawsTheMessageSilently()
    {
        auto account = signedIn();
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(201, message(0, 11)));
        m_service.enqueue(Response::hang());
        QSignalSpy ended(account.get(), &Account::sendEnded);
        account->send(bob);
        QVERIFY(m_service.waitForRequests(before + 2));
        QCOMPARE(account->sending().value(bob, -1), 0.0);

        account->send(bob);
        m_service.enqueue(Response::json(201, message(0, 11)));
        m_service.enqueue(Response::hang());
        account->send(u"c@example.com"_s);
        QVERIFY(m_service.waitForRequests(before + 4));
        QCOMPARE(account->sending().size(), 2);
        QCOMPARE(account->sendTasks().size(), 2);
        QCOMPARE(QJsonDocument::fromJson(m_service.requests().at(before + 2).body)
                     .object()
                     .value(u"to"_s)
                     .toString(),
                 u"c@example.com"_s);

        m_service.setFallback(Response::empty(204));
        account->cancelSend(bob);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().value(0).toString(), bob);
        QCOMPARE(ended.first().value(1).toBool(), false);
        QCOMPARE(ended.first().value(2).toString(), QString());
        QVERIFY(targets(before).contains("POST /api/v1/messages/m1/cancel"));
        QVERIFY(!account->sending().contains(bob));
        QVERIFY(account->sending().contains(u"c@example.com"_s));

        account->cancelSend(u"c@example.com"_s);
        QVERIFY(ended.size() > 1 || ended.wait(10000));
        QVERIFY(account->sending().isEmpty());
        QVERIFY(account->sendTasks().isEmpty());
        QVERIFY(m_notifications.posted.isEmpty());
        QVERIFY(account->exchanges().isEmpty());
        m_service.setFallback(Response::empty(599));
        m_service.closeAll();
    }

    // A message the service completes on creation is a success without a chunk; the
    // wording follows the recipient's presence; the history keeps 20,000 characters.
    void successWording_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("contactOnline");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("body");

        QTest::newRow("service says online")
            << QByteArray(",\"recipientOnline\":true") << false << true << u"Text is in their clipboard."_s;
        QTest::newRow("service says offline")
            << QByteArray(",\"recipientOnline\":false") << true << true
            << u"They will get text when Velloq is next open and signed in on their computer."_s;
        QTest::newRow("contact online") << QByteArray() << true << true << u"Text is in their clipboard."_s;
        QTest::newRow("not a contact")
            << QByteArray() << true << false
            << u"They will get text when Velloq is next open and signed in on their computer."_s;
    }

    void successWording()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, contactOnline);
        QFETCH(bool, listed);
        QFETCH(QString, body);

        auto account = signedIn();
        Contact contact;
        contact.email = listed ? bob : u"someone@example.com"_s;
        contact.status = u"active"_s;
        contact.online = contactOnline;
        account->setContacts({contact});
        copy(QString(25000, u'x'));
        const qsizetype before = m_service.requests().size();
        m_service.enqueue(Response::json(201, message(25000, 25000, 4, "ready", extra)));

        QSignalSpy sending(account.get(), &Account::sendingChanged);
        const QList<QVariant> ended = sendAndWait(*account);
        QCOMPARE(ended.value(1).toBool(), true);
        QCOMPARE(m_service.requests().size() - before, 1);
        QCOMPARE(sending.size(), 2); // set to 0, then removed
        QCOMPARE(m_notifications.posted.size(), 1);
        QCOMPARE(m_notifications.posted.first().body, body);
        QCOMPARE(account->exchanges().first().text, std::optional(QString(20000, u'x')));
    }
};

QTEST_GUILESS_MAIN(AccountSendTest)
#include "AccountSendTest.moc"
