// The client's account and message protocol against the real velloq-server: every request
// round-trips and every answer decodes under the client's strict rules.
#include "core/APIError.h"
#include "core/MessageConflict.h"
#include "services/AccountAPI.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"

#include <QEventLoop>
#include <QFile>
#include <QTest>

#include <exception>
#include <optional>

namespace {

// Gives repeatable content, so that a download can be compared with what was uploaded. Byte i is
// the low eight bits of i * 7919 >> 3: for i = 1 that is 989, stored as 0xDD.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

} // namespace

// The tests share one server and its accounts, so they use different addresses: contacts made for
// ann and bob do not show up in the lists of cat and dan.
class AccountAPIServerTest : public QObject
{
    Q_OBJECT

    ServerProcess server;

    // Signs in with the code that the development service puts in its answer. A failed step is not
    // reported here: the caller gets a client without a token, and its next checked request fails
    // instead.
    AccountAPI signedIn(const QString& email)
    {
        AccountAPI anonymous(server.baseUrl());
        auto code = run(anonymous.codeRequest(email));
        if (!code.value || !code.value->code)
            return anonymous;
        auto state = run(anonymous.signIn(email, *code.value->code));
        return AccountAPI(server.baseUrl(), state.value ? state.value->token : std::nullopt);
    }

private slots:
    void initTestCase()
    {
        // --dev puts the sign-in code in the answer, and chunks of 64K make the 150000 bytes sent
        // below take several requests.
        QVERIFY2(server.start({"--dev", "--chunk-size", "64K"}), qPrintable(server.log()));
    }

    void signInAndContacts()
    {
        AccountAPI anonymous(server.baseUrl());
        auto code = run(anonymous.codeRequest(QStringLiteral("Ann@Example.org")));
        QVERIFY(code.value);
        // The service answers with the address in lower case, and the sign-in below, in a third
        // spelling, still reaches the same account.
        QCOMPARE(code.value->email, QStringLiteral("ann@example.org"));
        QVERIFY(code.value->code);
        auto wrong = run(anonymous.signIn(QStringLiteral("ann@example.org"), QStringLiteral("abc")));
        QVERIFY(errorOf<APIError>(wrong));
        // A malformed code is a bad request and does not use up the real one, which is accepted
        // next.
        QCOMPARE(errorOf<APIError>(wrong)->status, 400);
        auto state = run(anonymous.signIn(QStringLiteral("ANN@example.org"), *code.value->code));
        QVERIFY(state.value);
        QCOMPARE(state.value->email, QStringLiteral("ann@example.org"));
        QVERIFY(state.value->token);

        AccountAPI ann(server.baseUrl(), state.value->token);
        AccountAPI bob = signedIn(QStringLiteral("bob@example.org"));
        auto added = run(ann.contactAdd(QStringLiteral("bob@example.org")));
        QVERIFY(added.value);
        // Bob has not added Ann yet, so she waits. His own addition makes the pair active for
        // both, and after Ann removes him he is "incoming" to her, because he still lists her.
        QCOMPARE(added.value->contacts, (QList<Contact>{{"bob@example.org", "waiting", false}}));
        auto back = run(bob.contactAdd(QStringLiteral("ann@example.org")));
        QCOMPARE(back.value->contacts, (QList<Contact>{{"ann@example.org", "active", false}}));
        auto account = run(ann.account());
        QVERIFY(account.value);
        QCOMPARE(account.value->contacts.value(0).status, QStringLiteral("active"));
        auto removed = run(ann.contactRemove(QStringLiteral("bob@example.org")));
        QCOMPARE(removed.value->contacts, (QList<Contact>{{"bob@example.org", "incoming", false}}));

        // Ending the session makes the token worthless.
        QVERIFY(!run(ann.sessionDelete()).error);
        auto after = run(ann.account());
        QCOMPARE(errorOf<APIError>(after)->status, 401);
    }

    void messageRoundTrip()
    {
        AccountAPI ann = signedIn(QStringLiteral("cat@example.org"));
        AccountAPI bob = signedIn(QStringLiteral("dan@example.org"));
        run(ann.contactAdd(QStringLiteral("dan@example.org")));
        run(bob.contactAdd(QStringLiteral("cat@example.org")));
        // Dan is online while his poll runs.
        auto first = run(bob.inbox(0));
        QVERIFY(first.value);
        QVERIFY(first.value->messages.isEmpty());

        const QByteArray bytes = pattern(150000);
        MessagePart part;
        part.name = QStringLiteral("notes.txt");
        part.item = 0;
        part.size = bytes.size();
        auto created =
            run(ann.messageCreate(QStringLiteral("dan@example.org"), QStringLiteral("files"), {part}));
        QVERIFY(created.value);
        QCOMPARE(created.value->status, QStringLiteral("pending"));
        QCOMPARE(created.value->chunkSize, 65536);
        // Dan's poll has already returned, so the service must count him as online for some time
        // after it.
        QCOMPARE(created.value->recipientOnline, std::optional<bool>(true));
        QVERIFY(created.value->createdAt);
        QCOMPARE(created.value->parts, QList<MessagePart>{part});
        const QString id = created.value->id;

        auto chunk = run(ann.messageChunk(id, 0, bytes.left(65536)));
        // The answered offset is the number of bytes the service now holds, which is where the
        // next chunk has to start.
        QCOMPARE(chunk.value->offset, 65536);
        // A stale offset comes back as the service's own copy.
        auto stale = run(ann.messageChunk(id, 0, bytes.left(65536)));
        QVERIFY(stale.error);
        // An exception_ptr can be examined only by throwing it again. The copy it carries still
        // stands at 65536, so the repeated chunk was not appended and a client can go on from
        // there.
        try {
            std::rethrow_exception(stale.error);
        } catch (const MessageConflict& conflict) {
            QCOMPARE(conflict.message.offset, 65536);
        } catch (...) {
            QFAIL("expected a MessageConflict");
        }
        qint64 offset = 65536;
        Message last;
        // The service's answer, not a local count, decides where to go on: 65536, 131072, then
        // 150000. mid() cuts the last chunk to the 18928 bytes that remain.
        while (offset < bytes.size()) {
            auto answer = run(ann.messageChunk(id, offset, bytes.mid(offset, 65536)));
            QVERIFY(answer.value);
            last = *answer.value;
            offset = last.offset;
        }
        // The chunk that completes the announced size turns the message from pending to ready.
        QCOMPARE(last.status, QStringLiteral("ready"));

        auto inbox = run(bob.inbox(25));
        QVERIFY(inbox.value);
        QCOMPARE(inbox.value->messages.size(), 1);
        QCOMPARE(inbox.value->messages.first().id, id);
        QCOMPARE(inbox.value->contacts.value(0).email, QStringLiteral("cat@example.org"));

        auto file = run(bob.messageData(id));
        QVERIFY(file.value);
        QFile data(file.value->toLocalFile());
        QVERIFY(data.open(QIODevice::ReadOnly));
        QVERIFY(data.readAll() == bytes);
        // The download stays on disk as a local file, so the test removes it once it is read.
        data.remove();
        // The acknowledgement has to come before Ann's poll, since it is what puts the id in her
        // delivered list.
        QVERIFY(!run(bob.messageAck(id)).error);
        auto delivered = run(ann.inbox(25));
        QCOMPARE(delivered.value->delivered, QStringList{id});

        // Cancel and presence never fail for the caller; their effects show on the service.
        auto other =
            run(ann.messageCreate(QStringLiteral("dan@example.org"), QStringLiteral("pasteboard"), {part}));
        QVERIFY(!run(ann.messageCancel(other.value->id)).error);
        // The cancel call reports no failure itself, so a refused chunk is the proof that it took
        // effect.
        auto cancelled = run(ann.messageChunk(other.value->id, 0, bytes.left(10)));
        QVERIFY(cancelled.error);
        // This is a plain call and not a task for run(). The account read straight after it must
        // already show Dan as offline.
        bob.offline(1.5);
        auto seen = run(ann.account());
        QCOMPARE(seen.value->contacts.value(0).online, false);
        auto missing = run(bob.messageData(QStringLiteral("no-such-id")));
        QCOMPARE(errorOf<APIError>(missing)->status, 404);
        // A refused download must not leave a file where the data would have gone.
        QVERIFY(!QFile::exists(AccountAPI::dataPath(QStringLiteral("no-such-id"))));
    }
};

QTEST_GUILESS_MAIN(AccountAPIServerTest)

#include "AccountAPIServerTest.moc"
