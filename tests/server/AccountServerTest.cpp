// Accounts, contacts, presence, messages and the long-poll inbox of the real velloq-server
// over HTTP on loopback; two instances on one PostgreSQL where the test environment has it.
#include "support/HttpAnswer.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Lets the tests write json({...}) without the class name; this works because the function is
// static.
constexpr auto json = &ServerClient::json;

// What the client's strict decoder demands of a message.
bool strictMessage(const QJsonObject& m)
{
    // Whole seconds in UTC only: 2024-05-01T12:00:00Z passes, while a fraction or an offset such
    // as +02:00 does not.
    static const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    for (auto key : {"id", "from", "to", "kind", "status"})
        if (!m.value(key).isString())
            return false;
    for (auto key : {"size", "offset", "chunkSize"})
        if (!m.value(key).isDouble())
            return false;
    // A chunk size above 4 MiB (4194304 bytes) is refused, and a missing parts list fails like one
    // of the wrong type.
    if (!m.value("parts").isArray() || m.value("chunkSize").toInteger() > 4194304)
        return false;
    // The date may be absent. A value that is not a string turns into an empty one here and fails
    // the pattern.
    return !m.contains("createdAt") || isoDate.match(m.value("createdAt").toString()).hasMatch();
}

// An absent list fails and an empty one passes, since a new account may have no contacts yet.
bool strictContacts(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    for (const auto& c : value.toArray())
        if (!c.toObject().value("email").isString() || !c.toObject().value("status").isString() ||
            !c.toObject().value("online").isBool())
            return false;
    return true;
}

} // namespace

class AccountServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    ServerClient client;

    // Sends the request and returns without waiting, so a test can leave a long poll open while it
    // does something else. A null body means no Content-Type header, while an empty but non-null
    // one such as "" still gets it. Without an instance in the last argument the request goes to
    // the server that init() started.
    QNetworkReply* start(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                         const QString& token = {}, const QByteArray& type = "application/json",
                         ServerProcess* on = nullptr)
    {
        ServerClient::Headers headers;
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        if (!body.isNull())
            headers.append({"Content-Type", type});
        return client.start((on ? on : server.get())->baseUrl(), method, pathAndQuery, body, headers);
    }

    static HttpAnswer finish(QNetworkReply* reply) { return HttpAnswer::of(reply); }

    // For requests whose answer is wanted at once. The content type is fixed to JSON, so chunk()
    // goes through start() instead.
    HttpAnswer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const QString& token = {}, ServerProcess* on = nullptr)
    {
        return finish(start(method, path, body, token, "application/json", on));
    }

    // Works only on a server run with --dev, because the code is taken from the first answer
    // instead of a mail. A failure gives an empty token and no test error here. Each call also
    // uses up one of the code requests that codeRequestsAreRateLimited() counts.
    QString signIn(const QString& email, ServerProcess* on = nullptr)
    {
        auto code = send("POST", "/api/v1/account/code", json({{"email", email}}), {}, on).json();
        auto state = send("POST", "/api/v1/account/session",
                          json({{"email", email}, {"code", code.value("code")}}), {}, on)
                         .json();
        return state.value("token").toString();
    }

    // A contact becomes active only when both sides have added each other, hence the two requests.
    // A failed comparison returns from this helper only, and the calling test goes on, already
    // marked as failed.
    void befriend(const QString& a, const QString& tokenA, const QString& b, const QString& tokenB,
                  ServerProcess* on = nullptr)
    {
        QCOMPARE(send("POST", "/api/v1/contacts", json({{"email", b}}), tokenA, on).status, 200);
        QCOMPARE(send("POST", "/api/v1/contacts", json({{"email", a}}), tokenB, on).status, 200);
    }

    // Announces a single part of the given size without sending its bytes. Size 0 makes the
    // message ready at once, and a larger one stays pending until chunk() has delivered it. The
    // status is not checked, so a refusal shows up as an empty id.
    QJsonObject create(const QString& token, const QString& to, qint64 size, ServerProcess* on = nullptr)
    {
        QJsonArray parts{QJsonObject{{"name", "a.bin"}, {"item", 0}, {"size", size}}};
        return send("POST", "/api/v1/messages", json({{"to", to}, {"kind", "files"}, {"parts", parts}}),
                    token, on)
            .json();
    }

    HttpAnswer chunk(const QString& token, const QString& id, qint64 offset, const QByteArray& bytes,
                     ServerProcess* on = nullptr)
    {
        // A new random boundary for each chunk keeps it from turning up inside the bytes it has to
        // separate.
        auto boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        auto body = ServerClient::chunkForm(boundary, offset, bytes);
        return finish(start("POST", "/api/v1/messages/" + id + "/chunk", body, token,
                            "multipart/form-data; boundary=" + boundary, on));
    }

    static QStringList ids(const QJsonArray& list)
    {
        QStringList out;
        // The inbox lists messages as objects and deliveries as plain ids, and this reads both. An
        // element without an id becomes an empty string, so a comparison still notices it.
        for (const auto& v : list)
            out << (v.isString() ? v.toString() : v.toObject().value("id").toString());
        return out;
    }

    // Gives an empty string for someone who is not in the list. The address has to be in lower
    // case, as the server stores it.
    static QString statusOf(const QJsonObject& state, const QString& email)
    {
        for (const auto& c : state.value("contacts").toArray())
            if (c.toObject().value("email").toString() == email)
                return c.toObject().value("status").toString();
        return {};
    }

    // False also stands for a contact who is not listed, so a negative answer proves the absence
    // only where the contact is known to exist.
    static bool onlineOf(const QJsonObject& state, const QString& email)
    {
        for (const auto& c : state.value("contacts").toArray())
            if (c.toObject().value("email").toString() == email)
                return c.toObject().value("online").toBool();
        return false;
    }

private slots:
    void init()
    {
        server = std::make_unique<ServerProcess>();
        // A new server for each test keeps accounts and rate limits apart. The small limits let a
        // few kilobytes fill several chunks and a 9 MiB announcement exceed the maximum.
        QVERIFY2(server->start({"--dev", "--chunk-size", "64K", "--max-message-size", "8M"}),
                 qPrintable(server->log()));
    }

    void cleanup()
    {
        // Has to come before the reset, since the log goes away with the process object.
        if (QTest::currentTestFailed())
            qWarning().noquote() << server->log();
        server.reset();
    }

    void signInWithTheDevelopmentCode()
    {
        // The spaces and capitals must be gone from the answer, so that different spellings lead
        // to one account.
        auto code = send("POST", "/api/v1/account/code", json({{"email", "  Ann@Example.ORG "}}));
        QCOMPARE(code.status, 200);
        QCOMPARE(code.json().value("email").toString(), QString("ann@example.org"));
        QVERIFY(QRegularExpression("^\\d{6}$").match(code.json().value("code").toString()).hasMatch());

        // A third spelling signs in with the same code, which shows that this request normalises
        // the address as well.
        auto state = send("POST", "/api/v1/account/session",
                          json({{"email", "ANN@example.org"}, {"code", code.json().value("code")}}));
        QCOMPARE(state.status, 200);
        QCOMPARE(state.json().value("email").toString(), QString("ann@example.org"));
        auto token = state.json().value("token").toString();
        // At 6 bits a character, 256 bits need 42.7 characters, so 43 without padding.
        QCOMPARE(token.size(), 43); // 256 bits, base64url
        QVERIFY(strictContacts(state.json().value("contacts")));

        auto account = send("GET", "/api/v1/account", {}, token);
        QCOMPARE(account.status, 200);
        // The token is given out at sign-in and not repeated by later account queries.
        QVERIFY(!account.json().contains("token"));
        // A code signs in once.
        auto again = send("POST", "/api/v1/account/session",
                          json({{"email", "ann@example.org"}, {"code", code.json().value("code")}}));
        QCOMPARE(again.status, 400);
        QVERIFY(!again.json().value("error").toString().isEmpty());

        // Nothing about the code is stored in clear.
        QFile database(server->dataDir() + "/velloq.sqlite3");
        QVERIFY(database.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the file for the session token, so it would be found in
        // whatever table it stood.
        QVERIFY(!database.readAll().contains(token.toUtf8()));
    }

    void wrongCodesBurnTheCode()
    {
        auto code = send("POST", "/api/v1/account/code", json({{"email", "bob@example.org"}}))
                        .json()
                        .value("code")
                        .toString();
        // Certain to differ from the code and still six digits long: 000041 gives 000042, and
        // 999999 wraps around to 000000.
        auto wrong = QString("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QChar('0'));
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto answer = send("POST", "/api/v1/account/session",
                               json({{"email", "bob@example.org"}, {"code", wrong}}));
            // The fifth wrong attempt is still answered like the first; the lockout shows from the
            // sixth request on.
            QCOMPARE(answer.status, 400);
        }
        // Five wrong attempts: the guessing client is locked out, even with the right code.
        auto late =
            send("POST", "/api/v1/account/session", json({{"email", "bob@example.org"}, {"code", code}}));
        // The code is right this time, so only the lockout can explain the refusal.
        QCOMPARE(late.status, 429);
        QVERIFY(late.json().value("error").toString().contains("Try again in"));
        QVERIFY(late.header("Retry-After").toInt() > 0);
        // The next code waits out a lockout (ServerAbuseTest follows it); other addresses do not.
        QCOMPARE(send("POST", "/api/v1/account/code", json({{"email", "bob@example.org"}})).status, 429);
        QVERIFY(!signIn("ann@example.org").isEmpty());
    }

    void codeRequestsAreRateLimited()
    {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(send("POST", "/api/v1/account/code", json({{"email", "carl@example.org"}})).status, 200);
        // The capital letter must not open a fresh allowance: this is the sixth request for the
        // same address.
        auto limited = send("POST", "/api/v1/account/code", json({{"email", "Carl@example.org"}}));
        QCOMPARE(limited.status, 429);
        QVERIFY(!limited.json().value("error").toString().isEmpty());
        // Per client address: many different addresses from one client run out too.
        int accepted = 5;
        // Stops at the first refusal. Five requests for Carl were accepted and one refused, so 24
        // more fit into 30, accepted ends at 29 and the refused one makes up the sum. The bound of
        // 40 ends the loop if no limit applies, and the comparison then fails.
        for (int i = 0; i < 40 && send("POST", "/api/v1/account/code",
                                       json({{"email", QString("u%1@example.org").arg(i)}}))
                                          .status == 200;
             ++i)
            ++accepted;
        // Every request of the client counts, the one refused for Carl's address too.
        QCOMPARE(accepted + 1, 30);
    }

    void codeRequestsNeedAnAddressAndMail()
    {
        QCOMPARE(send("POST", "/api/v1/account/code", json({{"email", "no-at-sign"}})).status, 400);
        // A string that holds a second recipient must be refused as a whole, not cut down to its
        // first address.
        QCOMPARE(send("POST", "/api/v1/account/code", json({{"email", "a@b.org>, c@d.org"}})).status, 400);
        QCOMPARE(send("POST", "/api/v1/account/code", "not json").status, 400);
        // Without --dev and without a mail server no code can reach anyone.
        ServerProcess plain;
        // Started without arguments, next to the server from init(), so the same request meets a
        // server that has no --dev.
        QVERIFY(plain.start());
        auto answer = send("POST", "/api/v1/account/code", json({{"email", "dan@example.org"}}), {}, &plain);
        QCOMPARE(answer.status, 503);
        // The refusal must not carry the code either, or anyone could sign in with any address.
        QVERIFY(!answer.json().contains("code"));
    }

    void contactsBecomeActive()
    {
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        auto added = send("POST", "/api/v1/contacts", json({{"email", "Bob@Example.org"}}), ann).json();
        QVERIFY(strictContacts(added.value("contacts")));
        // Bob has an account but has not added Ann, so she waits while he sees her as incoming.
        QCOMPARE(statusOf(added, "bob@example.org"), QString("waiting"));
        QCOMPARE(statusOf(send("GET", "/api/v1/account", {}, bob).json(), "ann@example.org"),
                 QString("incoming"));
        auto invited = send("POST", "/api/v1/contacts", json({{"email", "zoe@example.org"}}), ann).json();
        // Zoe has never signed in, which is told apart from someone who has an account and has not
        // answered.
        QCOMPARE(statusOf(invited, "zoe@example.org"), QString("invited"));
        auto back = send("POST", "/api/v1/contacts", json({{"email", "ann@example.org"}}), bob).json();
        // The second half of the pair makes it active for both, without a further step by Ann.
        QCOMPARE(statusOf(back, "ann@example.org"), QString("active"));
        QCOMPARE(statusOf(send("GET", "/api/v1/account", {}, ann).json(), "bob@example.org"),
                 QString("active"));
        // Nobody can add their own address.
        QCOMPARE(send("POST", "/api/v1/contacts", json({{"email", "ann@example.org"}}), ann).status, 400);

        auto removed =
            send("POST", "/api/v1/contacts/remove", json({{"email", "bob@example.org"}}), ann).json();
        // Removing withdraws only Ann's half. Bob's half stays, so the roles are now the reverse
        // of the start: she sees him as incoming and he waits.
        QCOMPARE(statusOf(removed, "bob@example.org"), QString("incoming"));
        QCOMPARE(statusOf(send("GET", "/api/v1/account", {}, bob).json(), "ann@example.org"),
                 QString("waiting"));
    }

    void messageRoundTrip()
    {
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        befriend("ann@example.org", ann, "bob@example.org", bob);
        // Bob's poll is parked before anything exists for him.
        auto* poll = start("GET", "/api/v1/messages?wait=25", QByteArray(), bob);

        // 204807 bytes make three full chunks of 65536 and a last one of 8199, so the upload also
        // covers a short final chunk.
        const QByteArray bytes = ServerClient::pattern(200 * 1024 + 7, 1);
        auto message = create(ann, "bob@example.org", bytes.size());
        QVERIFY(strictMessage(message));
        QCOMPARE(message.value("status").toString(), QString("pending"));
        // This is the 64K given to the server in init(), and the client has to cut its chunks to
        // it.
        QCOMPARE(message.value("chunkSize").toInteger(), 65536);
        QVERIFY(message.value("recipientOnline").isBool());
        const QString id = message.value("id").toString();

        // The offset in the answer is the number of bytes received so far, and so the place where
        // the next chunk must begin.
        QCOMPARE(chunk(ann, id, 0, bytes.left(65536)).json().value("offset").toInteger(), 65536);
        // A wrong offset is refused with the service's copy, and nothing is written.
        auto conflict = chunk(ann, id, 0, QByteArray(65536, 'x'));
        QCOMPARE(conflict.status, 409);
        QVERIFY(strictMessage(conflict.json()));
        QCOMPARE(conflict.json().value("offset").toInteger(), 65536);
        // An offset ahead of the received bytes would leave a gap and is refused as well.
        QCOMPARE(chunk(ann, id, 131072, bytes.mid(131072, 65536)).status, 409);
        // The offset is right here, so the one byte above the chunk size is the only reason for
        // the refusal.
        QCOMPARE(chunk(ann, id, 65536, QByteArray(65537, 'y')).status, 413);
        // Resynchronised from the answer, the rest goes up.
        qint64 offset = conflict.json().value("offset").toInteger();
        QJsonObject last;
        // Follows the offset the server reports instead of counting by itself: 65536, 131072,
        // 196608, 204807. The last mid() returns just the bytes that are left.
        while (offset < bytes.size()) {
            auto answer = chunk(ann, id, offset, bytes.mid(offset, 65536));
            QCOMPARE(answer.status, 200);
            last = answer.json();
            offset = last.value("offset").toInteger();
        }
        // No separate request completes a message; the chunk that brings the last byte makes it
        // ready.
        QCOMPARE(last.value("status").toString(), QString("ready"));

        // Ann has not polled so far, so no change of her presence could have ended this poll
        // before the message did.
        auto woken = finish(poll);
        QCOMPARE(woken.status, 200);
        QCOMPARE(ids(woken.json().value("messages").toArray()), QStringList{id});
        QVERIFY(strictMessage(woken.json().value("messages").toArray().first().toObject()));
        QVERIFY(strictContacts(woken.json().value("contacts")));

        auto data = send("GET", "/api/v1/messages/" + id + "/data", {}, bob);
        QCOMPARE(data.status, 200);
        QVERIFY(data.body == bytes);

        // The empty string is not null, so the request goes out with a Content-Type although it
        // has no content.
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/ack", "", bob).status, 200);
        auto after = send("GET", "/api/v1/messages?wait=0", {}, bob).json();
        QVERIFY(after.value("messages").toArray().isEmpty());
        // Once the recipient has confirmed, the data is no longer available even to him.
        QCOMPARE(send("GET", "/api/v1/messages/" + id + "/data", {}, bob).status, 404);

        // The sender hears of the delivery until it says it has; then no more.
        for (int poll = 0; poll < 3; ++poll)
            QCOMPARE(ids(send("GET", "/api/v1/messages?wait=0", {}, ann).json().value("delivered").toArray()),
                     QStringList{id});
        // The sender uses the same path as the recipient; here it means that she has heard of the
        // delivery.
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/ack", "", ann).status, 200);
        QVERIFY(
            send("GET", "/api/v1/messages?wait=0", {}, ann).json().value("delivered").toArray().isEmpty());
    }

    // The poll answer that carried a delivery never reached the sender (the connection was
    // reset): the next poll still reports it, at once, and later ones until the sender says
    // it has heard; a delivery already reported twice no longer ends a poll early.
    void deliveryOutlivesALostAnswer()
    {
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        befriend("ann@example.org", ann, "bob@example.org", bob);
        // An empty message is ready at once, so Bob can acknowledge it without an upload or a
        // download.
        const QString id = create(ann, "bob@example.org", 0).value("id").toString();

        // A raw socket lets the test drop the connection after the answer has arrived and before
        // it is read.
        QTcpSocket lost;
        lost.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(lost.waitForConnected(10000));
        lost.write("GET /api/v1/messages?wait=25 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                   ann.toLatin1() + "\r\n\r\n");
        QVERIFY(lost.waitForBytesWritten(10000));
        QTest::qWait(300); // parked
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/ack", "", bob).status, 200);
        QVERIFY(lost.waitForReadyRead(10000)); // the answer is on its way...
        lost.abort();                          // ...and never read

        // Times the polls, because the lists alone would not tell an immediate answer from one at
        // the end of the wait.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ids(send("GET", "/api/v1/messages?wait=25", {}, ann).json().value("delivered").toArray()),
                 QStringList{id});
        // Far below the 25 seconds asked for, so the delivery itself ended the poll.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        clock.restart();
        QCOMPARE(ids(send("GET", "/api/v1/messages?wait=1", {}, ann).json().value("delivered").toArray()),
                 QStringList{id});
        // The lost answer and the poll above were the two reports. This poll still lists the
        // delivery but runs its full second; 900 ms leaves some room for timing.
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/ack", "", ann).status, 200);
        QVERIFY(
            send("GET", "/api/v1/messages?wait=0", {}, ann).json().value("delivered").toArray().isEmpty());
        // Only a delivered message is the sender's to acknowledge.
        const QString pending = create(ann, "bob@example.org", 10).value("id").toString();
        // Ten bytes were announced and none sent, so there is no delivery yet that she could
        // confirm.
        QCOMPARE(send("POST", "/api/v1/messages/" + pending + "/ack", "", ann).status, 409);
    }

    void messageRules()
    {
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        // Cid has an account but no part in the messages below, and stands for an outsider.
        auto cid = signIn("cid@example.org");
        // Not yet an active contact.
        send("POST", "/api/v1/contacts", json({{"email", "bob@example.org"}}), ann);
        auto refused =
            send("POST", "/api/v1/messages",
                 json({{"to", "bob@example.org"}, {"kind", "files"}, {"parts", QJsonArray{}}}), ann);
        // Ann has added Bob, but one half of the pair is not enough to send.
        QCOMPARE(refused.status, 403);
        QVERIFY(!refused.json().value("error").toString().isEmpty());
        // Completes the pair, so the refusals further down have other reasons than a missing
        // contact.
        send("POST", "/api/v1/contacts", json({{"email", "ann@example.org"}}), bob);

        // Empty: ready at once, and the recipient's inbox answers without waiting.
        auto empty = create(ann, "bob@example.org", 0);
        QCOMPARE(empty.value("status").toString(), QString("ready"));
        // Asks for 25 seconds, but a message is already there and the answer comes without the
        // wait.
        auto inbox = send("GET", "/api/v1/messages?wait=25", {}, bob).json();
        QCOMPARE(ids(inbox.value("messages").toArray()), QStringList{empty.value("id").toString()});
        QCOMPARE(send("GET", "/api/v1/messages/" + empty.value("id").toString() + "/data", {}, bob).body,
                 QByteArray());

        // The limit is 8 MiB and the announced size 9 MiB. The refusal comes from the
        // announcement, before a single byte is uploaded.
        QCOMPARE(send("POST", "/api/v1/messages",
                      json({{"to", "bob@example.org"},
                            {"kind", "files"},
                            {"parts", QJsonArray{QJsonObject{{"item", 0}, {"size", 9 * 1024 * 1024}}}}}),
                      ann)
                     .status,
                 413);
        QCOMPARE(send("POST", "/api/v1/messages",
                      json({{"to", "bob@example.org"}, {"kind", "nonsense"}, {"parts", QJsonArray{}}}), ann)
                     .status,
                 400);

        // Cancel: sender only; the message leaves the recipient's inbox and takes no more chunks.
        auto pending = create(ann, "bob@example.org", 10);
        const QString id = pending.value("id").toString();
        // Bob takes part in the message and learns that he may not cancel it. Cid is answered as
        // if it did not exist.
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/cancel", "", bob).status, 403);
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/cancel", "", cid).status, 404);
        QCOMPARE(send("POST", "/api/v1/messages/" + id + "/cancel", "", ann).status, 200);
        // Offset and length fit the announced ten bytes, so only the cancelled state can be the
        // reason for the conflict. The answer carries that state, so the sender's client can tell
        // it from a wrong offset.
        auto late = chunk(ann, id, 0, "0123456789");
        QCOMPARE(late.status, 409);
        QCOMPARE(late.json().value("status").toString(), QString("cancelled"));
        QCOMPARE(send("GET", "/api/v1/messages/" + id + "/data", {}, bob).status, 404);
        QVERIFY(!ids(send("GET", "/api/v1/messages?wait=0", {}, bob).json().value("messages").toArray())
                     .contains(id));
    }

    void presence()
    {
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        befriend("ann@example.org", ann, "bob@example.org", bob);
        // Bob has signed in and added a contact, and still counts as offline: an open poll makes
        // him online, not just any request.
        QVERIFY(!onlineOf(send("GET", "/api/v1/account", {}, ann).json(), "bob@example.org"));

        // Ann's poll is woken when Bob comes online, and again when he leaves.
        auto* annPoll = start("GET", "/api/v1/messages?wait=25", QByteArray(), ann);
        // Opening this poll is what brings Bob online. Ann's poll is sent first, so it is there to
        // be woken.
        auto* bobPoll = start("GET", "/api/v1/messages?wait=25", QByteArray(), bob);
        auto woken = finish(annPoll);
        QCOMPARE(woken.status, 200);
        QVERIFY(onlineOf(woken.json(), "bob@example.org"));
        // The state also appears in a plain account query while his poll stays open.
        QVERIFY(onlineOf(send("GET", "/api/v1/account", {}, ann).json(), "bob@example.org"));

        annPoll = start("GET", "/api/v1/messages?wait=25", QByteArray(), ann);
        QTest::qWait(200); // let the poll park: the wake-up must reach a waiting poll
        // Takes Bob offline at once, although his poll is still open at this moment.
        QCOMPARE(send("DELETE", "/api/v1/account/presence", QByteArray(), bob).status, 200);
        woken = finish(annPoll);
        QVERIFY(!onlineOf(woken.json(), "bob@example.org"));
        // Ends the poll that is still open, so no reply outlives the test.
        bobPoll->abort();
        finish(bobPoll);
    }

    void authorisation_data()
    {
        // One row for each request that needs a session. ID in a path is replaced by the id of a
        // real message in the test itself.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("account") << QByteArray("GET") << "/api/v1/account";
        QTest::newRow("end session") << QByteArray("DELETE") << "/api/v1/account/session";
        QTest::newRow("presence") << QByteArray("DELETE") << "/api/v1/account/presence";
        QTest::newRow("add contact") << QByteArray("POST") << "/api/v1/contacts";
        QTest::newRow("remove contact") << QByteArray("POST") << "/api/v1/contacts/remove";
        QTest::newRow("create message") << QByteArray("POST") << "/api/v1/messages";
        QTest::newRow("inbox") << QByteArray("GET") << "/api/v1/messages?wait=0";
        QTest::newRow("chunk") << QByteArray("POST") << "/api/v1/messages/ID/chunk";
        QTest::newRow("data") << QByteArray("GET") << "/api/v1/messages/ID/data";
        QTest::newRow("ack") << QByteArray("POST") << "/api/v1/messages/ID/ack";
        QTest::newRow("cancel") << QByteArray("POST") << "/api/v1/messages/ID/cancel";
    }

    void authorisation()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        auto ann = signIn("ann@example.org");
        auto bob = signIn("bob@example.org");
        // Eve is signed in properly but takes no part in the message, so it is the ownership that
        // is tested with her.
        auto eve = signIn("eve@example.org");
        befriend("ann@example.org", ann, "bob@example.org", bob);
        auto message = create(ann, "bob@example.org", 0);
        path.replace("ID", message.value("id").toString());
        // The body is no valid input for most of these paths. Session and ownership have to be
        // checked first, or a complaint about the body would hide the 401 and 404 expected below.
        QByteArray body = method == "POST" ? QByteArray("{}") : QByteArray();

        QCOMPARE(send(method, path, body).status, 401);
        // A token that no sign-in has returned is refused like a missing one.
        QCOMPARE(send(method, path, body, "bm90LWEtdG9rZW4").status, 401);
        // A second session for Ann, ended right away. Her first token must outlive it, which the
        // last line checks.
        auto ended = signIn("ann@example.org");
        QCOMPARE(send("DELETE", "/api/v1/account/session", QByteArray(), ended).status, 200);
        auto refused = send(method, path, body, ended);
        QCOMPARE(refused.status, 401);
        QVERIFY(!refused.json().value("error").toString().isEmpty());
        // Only paths that name a message have an owner to check; the other rows end with the
        // session tests.
        if (path.contains(message.value("id").toString())) {
            // Someone else's message does not exist for them.
            QCOMPARE(send(method, path, body, eve).status, 404);
            // Works on a copy, because replace() changes the string in place. An unknown id gets
            // the same answer that Eve got for a real one, so the two cannot be told apart.
            QCOMPARE(send(method, QString(path).replace(message.value("id").toString(), "unknown"), body, bob)
                         .status,
                     404);
        }
        // The sessions that were not ended still work.
        QCOMPARE(send("GET", "/api/v1/account", {}, ann).status, 200);
    }

    void twoInstancesOnPostgres()
    {
        const QString url = qEnvironmentVariable("VELLOQ_TEST_POSTGRES");
        if (url.isEmpty())
            QSKIP("VELLOQ_TEST_POSTGRES is not set (run inside scripts/test-env)");
        // A database of this test's own, so tests can run side by side.
        const QString name = "velloq_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // A database cannot be created from within itself, so psql connects to the one in the
        // variable. Letters, hex digits and an underscore need no quoting in SQL.
        QCOMPARE(QProcess::execute("psql", {"-q", url, "-c", "CREATE DATABASE " + name}), 0);
        QUrl own(url);
        // The path of a PostgreSQL URL names the database, so this changes the database and keeps
        // host and login.
        own.setPath("/" + name);
        QTemporaryDir shared;
        // Both instances get the same data folder and the same database, so each can serve what
        // the other has stored.
        const QStringList arguments{"--dev", "--data", shared.path(), "--database", own.toString()};
        ServerProcess first, second;
        // cleanup() prints only the log of the default server. This destructor also runs when a
        // failed check returns early, and being declared after the two processes it runs while
        // they still exist.
        struct Logs
        {
            ServerProcess &first, &second;
            ~Logs()
            {
                if (QTest::currentTestFailed())
                    qWarning().noquote() << "first instance:\n"
                                         << first.log() << "second instance:\n"
                                         << second.log();
            }
        } logs{first, second};
        QVERIFY2(first.start(arguments), qPrintable(first.log()));
        QVERIFY2(second.start(arguments), qPrintable(second.log()));

        // Each signs in on a different instance, so everything that passes between them has to
        // cross over.
        auto ann = signIn("ann@example.org", &first);
        auto bob = signIn("bob@example.org", &second);
        QVERIFY(!ann.isEmpty() && !bob.isEmpty());
        // Bob's token comes from the second instance and is used on the first, which already needs
        // shared sessions.
        befriend("ann@example.org", ann, "bob@example.org", bob, &first);
        // Sessions and contacts are shared.
        QCOMPARE(statusOf(send("GET", "/api/v1/account", {}, bob, &second).json(), "ann@example.org"),
                 QString("active"));

        // Share records live there too: one reserved on the first is read on the second.
        auto share =
            send("POST", "/api/v1/shares", json({{"name", "a.txt"}, {"size", 3}}), {}, &first).json();
        QVERIFY(!share.value("id").toString().isEmpty());
        QCOMPARE(send("GET", "/api/v1/shares/" + share.value("id").toString(), {}, {}, &second)
                     .json()
                     .value("name"),
                 QJsonValue("a.txt"));
        // With --database given, the SQLite file that signInWithTheDevelopmentCode() reads must
        // not appear.
        QVERIFY(!QFile::exists(shared.path() + "/velloq.sqlite3"));

        // An empty message is ready at once; a chunked one when its last chunk lands.
        for (qint64 size : {0, 5000}) {
            // All arguments are written out because the instance is the last one.
            auto* poll =
                start("GET", "/api/v1/messages?wait=25", QByteArray(), bob, "application/json", &second);
            QTest::qWait(300); // parked on the second instance
            const QByteArray bytes = ServerClient::pattern(size, 3);
            auto message = create(ann, "bob@example.org", size, &first);
            const QString id = message.value("id").toString();
            QElapsedTimer clock;
            // Starts after the message is created. An empty one is ready by then, while the other
            // becomes ready with the chunk below.
            clock.start();
            if (size > 0)
                QCOMPARE(chunk(ann, id, 0, bytes, &first).json().value("status").toString(),
                         QString("ready"));
            auto woken = finish(poll);
            qInfo() << "cross-instance wake-up of a" << size << "byte message after" << clock.elapsed()
                    << "ms";
            // A poll also ends on a contact's presence, and ann's own poll below announces hers
            // through the other instance a moment later: like the app, poll again.
            while (woken.status == 200 && woken.json().value("messages").toArray().isEmpty() &&
                   clock.elapsed() < 10000)
                woken = send("GET", "/api/v1/messages?wait=10", {}, bob, &second);
            QCOMPARE(ids(woken.json().value("messages").toArray()), QStringList{id});
            // Well inside the 25 s wait: the poll was woken, it did not run out.
            QVERIFY(clock.elapsed() < 10000);
            // Uploaded through the first instance and downloaded through the second, so the bytes
            // are shared and not only the records.
            QCOMPARE(send("GET", "/api/v1/messages/" + id + "/data", {}, bob, &second).body, bytes);
            QCOMPARE(send("POST", "/api/v1/messages/" + id + "/ack", "", bob, &second).status, 200);
            // Looks for the id instead of comparing the whole list, because Ann never
            // acknowledges. In the second round the delivery from the first is still reported.
            QVERIFY(ids(send("GET", "/api/v1/messages?wait=5", {}, ann, &first)
                            .json()
                            .value("delivered")
                            .toArray())
                        .contains(id));
        }
        // PostgreSQL refuses to drop a database that still has connections, so both instances have
        // to stop first.
        QVERIFY(first.stop());
        QVERIFY(second.stop());
        QProcess::execute("psql", {"-q", url, "-c", "DROP DATABASE " + name});
    }
};

// Needs an event loop for the network but no display.
QTEST_GUILESS_MAIN(AccountServerTest)

#include "AccountServerTest.moc"
