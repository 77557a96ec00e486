// The real velloq-server over HTTP on loopback under the misuse a public service meets:
// dropped downloads, forged proxy headers, odd switch values, a silent mail server,
// curious contacts, link revocation and quotas, code guessing and old sessions.
#include "support/HttpAnswer.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using Headers = ServerClient::Headers;
// A pointer to the static helper, so the tests can write json({...}) for a request body without
// naming the class each time.
constexpr auto json = &ServerClient::json;

// Counts the entries of the process's fd folder in /proc, one per open descriptor, so a leaked
// file or socket shows up as a higher number. A folder that cannot be read gives 0, which the
// caller must rule out before comparing.
int openDescriptors(qint64 pid)
{
    // Descriptors of sockets and pipes are links whose targets do not exist as paths. QDir::System
    // is what makes QDir list such broken links; without it they would be left out of the count.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
            .size());
}

// Sends `request` and drops the connection with a reset before reading anything back,
// as a browser does when its user cancels.
bool abortAfterSending(quint16 port, const QByteArray& request)
{
    // Raw sockets rather than Qt ones, because the linger option below decides how the connection
    // ends.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A partial send counts as a failure too, since the server would
    // then hold an incomplete request.
    bool sent =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) == request.size();
    // Lingering switched on with a time of zero makes close() discard unsent data and send a reset
    // instead of the normal closing handshake.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    // The descriptor is closed on success and failure alike, so 300 calls in a row do not use up
    // the test's own descriptors.
    return sent;
}

// Counts regular files at any depth below the folder and leaves the folders themselves out. A
// folder that does not exist counts as 0.
int countFiles(const QString& folder)
{
    int count = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

// A mail server that accepts connections and never says a word.
class SilentMailServer : public QTcpServer
{
public:
    SilentMailServer()
    {
        // Takes each waiting connection and keeps it open as a child of this object. The peer
        // therefore waits for a greeting that never comes, and a test can count the connections
        // with findChildren. They go away together with the server.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = nextPendingConnection())
                socket->setParent(this);
        });
        // No port is given, so the system picks a free one. Tests check isListening() and then put
        // serverPort() into the --smtp-url switch.
        listen(QHostAddress::LocalHost);
    }
};

} // namespace

// Holds one server process per test row. init() starts it in development mode, where a code
// request returns the code itself, and tests that need other switches replace it through
// restart(). Requests go through begin() and finish(), or send() for both at once. postFrom()
// bypasses the shared client to choose a source address. cleanup() ends the process and forgets
// kept connections, so that no row sees the state of the one before.
class ServerAbuseTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerProcess> server;
    // Shared by the rows, so its kept connections outlive a server process unless they are
    // cleared.
    ServerClient client;

    // Starts a request and returns while it is still in flight, which lets a test hold several
    // open at once. The base URL is asked from the current server on each call, so it stays right
    // after restart().
    QNetworkReply* begin(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                         const Headers& headers = {}, int timeoutMs = 60000)
    {
        // A null body means no body and no content type, while an empty but non-null one still
        // gets the JSON type. The type goes to the front, so that a caller's own Content-Type, as
        // in upload(), comes later in the list.
        Headers all = headers;
        if (!body.isNull())
            all.prepend({"Content-Type", "application/json"});
        return client.start(server->baseUrl(), method, pathAndQuery, body, all, timeoutMs);
    }

    // The second half of begin(): turns the reply into status, headers and body.
    static HttpAnswer finish(QNetworkReply* reply) { return HttpAnswer::of(reply); }

    // One whole exchange, begin() followed at once by finish(). The time-out is a parameter
    // because some tests must prove that an answer comes quickly.
    HttpAnswer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const Headers& headers = {}, int timeoutMs = 60000)
    {
        return finish(begin(method, path, body, headers, timeoutMs));
    }

    // The same header carries a share's write token and an account's session token; the path
    // decides which one is meant.
    static Headers bearer(const QString& token) { return {{"Authorization", "Bearer " + token.toUtf8()}}; }
    // Claims a client address as a proxy would. It has an effect only when the server was started
    // with --trusted-proxy for the loopback address.
    static Headers from(const QByteArray& forwardedFor) { return {{"X-Forwarded-For", forwardedFor}}; }

    // Announces a file by name and size. The answer carries the share's id and the writeToken that
    // upload(), the alias call and DELETE need. A size of 0 needs no upload: such a share can be
    // read at once.
    HttpAnswer reserve(const QString& name, qint64 size, const Headers& headers = {})
    {
        return send("POST", "/api/v1/shares", json({{"name", name}, {"size", size}}), headers);
    }

    // Sends the whole content as chunk 0, authorized with the share's own token. It takes the JSON
    // of the reservation; if that failed, id and token are empty and the status the caller
    // compares will show it.
    HttpAnswer upload(const QJsonObject& share, const QByteArray& bytes)
    {
        // A fresh random boundary for each upload, so the file's bytes cannot contain it except by
        // an extreme coincidence.
        auto boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        auto body = ServerClient::chunkForm(boundary, 0, bytes);
        auto headers = bearer(share.value("writeToken").toString());
        headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
        return send("POST", "/api/v1/shares/" + share.value("id").toString() + "/chunk", body, headers);
    }

    // Asks for a sign-in code. In development mode the answer holds it under "code"; otherwise it
    // goes out by mail and the answer has no such field.
    HttpAnswer requestCode(const QString& email, const Headers& headers = {}, int timeoutMs = 60000)
    {
        return send("POST", "/api/v1/account/code", json({{"email", email}}), headers, timeoutMs);
    }

    // Trades an email address and a code for a session token. The tests expect 200 for a live
    // code, 400 for a wrong or burned one and 429 during a lockout.
    HttpAnswer startSession(const QString& email, const QString& code)
    {
        return send("POST", "/api/v1/account/session", json({{"email", email}, {"code", code}}));
    }

    // Runs both sign-in steps and returns the session token. It works only in development mode,
    // since it reads the code from the answer. If either step fails the result is an empty string.
    QString signIn(const QString& email)
    {
        return startSession(email, requestCode(email).json().value("code").toString())
            .json()
            .value("token")
            .toString();
    }

    // Returns a six-digit code that differs from the given one by adding 1 and wrapping round:
    // 000041 becomes 000042 and 999999 becomes 000000. The zero padding keeps the length right, so
    // the guess is refused for its value and not for its form.
    static QString wrongCode(const QString& code)
    {
        return QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QChar('0'));
    }

    // Guesses wrong until the code of this answer is burned.
    void burn(const QString& email, const HttpAnswer& code)
    {
        // A refused code request would leave nothing to burn, so it must fail here first. The five
        // wrong guesses that follow are each answered with 400; the lockout shows from the next
        // request on.
        QCOMPARE(code.status, 200);
        for (int attempt = 0; attempt < 5; ++attempt)
            QCOMPARE(startSession(email, wrongCode(code.json().value("code").toString())).status, 400);
    }

    // Repeats code requests until one is let through (those refused by a lockout cost nothing).
    HttpAnswer waitForCode(const QString& email)
    {
        // Tries four times a second for up to 15 seconds. On running out of time the last 429 is
        // returned, so callers must still check the status.
        QElapsedTimer clock;
        clock.start();
        HttpAnswer answer;
        while ((answer = requestCode(email)).status == 429 && clock.elapsed() < 15000)
            QTest::qWait(250);
        return answer;
    }

    // A JSON POST from the loopback address `source` (any of 127.0.0.0/8): another client to the
    // server, with no proxy in between.
    HttpAnswer postFrom(const QString& source, const QByteArray& path, const QJsonObject& object)
    {
        // Binding before connecting fixes the source address the server sees. If the bind or the
        // connection fails, an empty answer comes back and the caller's status comparison fails.
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(source)))
            return {};
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        if (!socket.waitForConnected(10000))
            return {};
        // The body is built first because Content-Length must give its exact size in bytes. The
        // request asks the server to close the connection, so the end of the answer is also the
        // end of the stream.
        const auto body = json(object);
        socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
        return HttpAnswer::read(socket);
    }

    // Replaces the server by a new process with these switches. The assignment destroys the
    // earlier object before the new process starts. An empty environment leaves the default of
    // ServerProcess alone. Returns false when the server did not come up, which some tests expect.
    bool restart(const QStringList& arguments, const QProcessEnvironment& environment = {})
    {
        server = std::make_unique<ServerProcess>();
        if (!environment.isEmpty())
            server->setEnvironment(environment);
        return server->start(arguments);
    }

private slots:
    void init()
    {
        // Runs before each data row, so each row has its own server process.
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start({"--dev"}), qPrintable(server->log()));
    }

    void cleanup()
    {
        // The log has to be read before reset() destroys the process object that holds it.
        if (QTest::currentTestFailed() && server)
            qWarning().noquote() << server->log();
        // The server goes first, then the client's kept connections to it, so that the next row
        // opens new ones.
        server.reset();
        client.clearConnectionCache();
    }

    void abortedDownloadsCloseTheirFiles_data()
    {
        // In the paths, ID stands for the share's id, which is known only once the test has
        // reserved it. An empty range sends no Range header.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("range");
        QTest::newRow("download") << QByteArray("GET") << "/s/ID/download" << QByteArray();
        QTest::newRow("range") << QByteArray("GET") << "/s/ID/download" << QByteArray("bytes=1000-");
        QTest::newRow("head") << QByteArray("HEAD") << "/s/ID/download" << QByteArray();
        QTest::newRow("custom link") << QByteArray("GET") << "/quarterly-report/download" << QByteArray();
    }

    void abortedDownloadsCloseTheirFiles()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, range);
        // One mebibyte, sent as a single chunk. The row with "bytes=1000-" then asks for the last
        // 1047576 bytes of it.
        const QByteArray bytes(1 << 20, 'v');
        auto share = reserve("report.bin", bytes.size()).json();
        QCOMPARE(upload(share, bytes).status, 200);
        const auto id = share.value("id").toString();
        QCOMPARE(send("POST", "/api/v1/shares/" + id + "/alias", json({{"alias", "quarterly-report"}}),
                      bearer(share.value("writeToken").toString()))
                     .status,
                 200);
        // The row with the custom name contains no "ID" and stays as it is. The name is registered
        // for each row, so the setup is the same throughout.
        path.replace("ID", id);
        // Idle: after one whole download, so that every lazily opened file is open.
        QCOMPARE(send("GET", path).status, 200);
        // The client's kept connection is a descriptor in the server too. It is dropped, and the
        // server given a moment to close its end, so that the count holds only what an idle server
        // keeps open.
        client.clearConnectionCache();
        QTest::qWait(200);
        // This is the baseline the count must return to after 300 aborted requests. Zero would
        // mean that /proc could not be read, and the comparison would prove nothing.
        const int idle = openDescriptors(server->pid());
        QVERIFY(idle > 0);

        QByteArray request = method + " " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!range.isEmpty())
            request += "Range: " + range + "\r\n";
        request += "\r\n";
        for (int i = 0; i < 300; ++i)
            QVERIFY(abortAfterSending(server->port(), request));
        // Give the server a moment to notice the resets; it must end where it started.
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(server->pid()) <= idle, 15000);
        // Besides closing its files, the server must still serve the same download.
        QCOMPARE(send("GET", path).status, 200);
    }

    void proxyHeaderOnlyFromTrustedPeers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("client"); // the header of the 30 requests that use up a bucket
        QTest::addColumn<QByteArray>("probe");  // the header of the next request
        QTest::addColumn<int>("status");        // its answer

        QTest::newRow("untrusted peer: header ignored")
            << QStringList{} << QByteArray("10.0.0.1") << QByteArray("10.0.0.2") << 429;
        QTest::newRow("trusted peer: header names the client")
            << QStringList{"--trusted-proxy", "127.0.0.1"} << QByteArray("10.0.0.1") << QByteArray("10.0.0.2")
            << 200;
        QTest::newRow("trusted peer: a forged left hop changes nothing")
            << QStringList{"--trusted-proxy", "127.0.0.1"} << QByteArray("10.0.0.1")
            << QByteArray("10.0.0.2, 10.0.0.1") << 429;
        QTest::newRow("chain of trusted proxies: rightmost untrusted hop")
            << QStringList{"--trusted-proxy", "10.9.9.9, ::1,127.0.0.1"} << QByteArray("10.0.0.1, 10.9.9.9")
            << QByteArray("192.0.2.7, 10.0.0.1") << 429;
    }

    void proxyHeaderOnlyFromTrustedPeers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, client);
        QFETCH(QByteArray, probe);
        QFETCH(int, status);
        // Development mode refuses a proxy: codes go to a mail server that takes them and says
        // nothing, and only the rate limits' 429 counts here (a full mail queue answers 503).
        SilentMailServer mail;
        // Without a listening port the server would be given a mail address that nobody answers.
        QVERIFY(mail.isListening());
        QVERIFY2(
            restart(QStringList{"--smtp-url", QStringLiteral("smtp://127.0.0.1:%1").arg(mail.serverPort()),
                                "--smtp-from", "velloq@example.org", "--smtp-plain"} +
                    arguments),
            qPrintable(server->log()));
        // Thirty different email addresses from one client, so the limit per email address stays
        // out of play and the 31st request is refused for the client alone.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(requestCode(QStringLiteral("user%1@example.org").arg(i), from(client)).status, 200);
        QCOMPARE(requestCode(QStringLiteral("user30@example.org"), from(client)).status, 429);
        auto answer = requestCode("probe@example.org", from(probe));
        // Compares only whether the answer is a 429. Thirty mails are already waiting, so a
        // request that passes the rate limits may still get 503 instead of 200.
        QCOMPARE(answer.status == 429, status == 429);
        if (status == 429)
            QVERIFY(!answer.json().value("error").toString().isEmpty());
        // Clients are counted apart for an address too: none is refused for another's requests.
        if (status == 200) {
            // Six clients ask for the same email address. One client may have five codes for an
            // address, so a count shared between clients would refuse one of these.
            for (int i = 0; i < 6; ++i)
                QVERIFY(requestCode("probe@example.org", from(QByteArray("10.1.0.") + QByteArray::number(i)))
                            .status != 429);
        }
    }

    void switchValues_data()
    {
        // The outcome names what the start must lead to. "mail" means that the server runs but
        // hands out no codes.
        QTest::addColumn<QString>("environment"); // VELLOQ_SERVER_DEV; empty: unset
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("outcome"); // "dev", "mail" (no development mode) or "refused"

        // Upper and lower case are both accepted for the words, as "YES" here and "No" below show.
        for (auto on : {"1", "true", "YES", "on"})
            QTest::newRow(qPrintable(QStringLiteral("env %1").arg(on))) << on << QStringList{} << "dev";
        for (auto off : {"0", "false", "No", "off"})
            QTest::newRow(qPrintable(QStringLiteral("env %1").arg(off))) << off << QStringList{} << "mail";
        // An unclear value must stop the start rather than count as on or off. A leading space is
        // enough to make "1" unclear.
        for (auto odd : {"maybe", "2", "truee", " 1"})
            QTest::newRow(qPrintable(QStringLiteral("env '%1'").arg(odd)))
                << odd << QStringList{} << "refused";
        QTest::newRow("--dev") << "" << QStringList{"--dev"} << "dev";
        QTest::newRow("--dev=off") << "" << QStringList{"--dev=off"} << "mail";
        // The command line wins over the environment: 1 in the variable and --dev=no together give
        // a server without development mode.
        QTest::newRow("--dev=no over env 1") << "1" << QStringList{"--dev=no"} << "mail";
        QTest::newRow("--dev=sure") << "" << QStringList{"--dev=sure"} << "refused";
        QTest::newRow("--smtp-plain=perhaps") << "" << QStringList{"--smtp-plain=perhaps"} << "refused";
        // Development mode must refuse the wildcard address, which would take connections from
        // outside, and also a specific address that is not loopback, as in the next row.
        QTest::newRow("--dev on every interface")
            << "" << QStringList{"--dev", "--listen", "0.0.0.0:0"} << "refused";
        QTest::newRow("env dev on a public address")
            << "true" << QStringList{"--listen", "192.0.2.1:0"} << "refused";
        QTest::newRow("--dev on IPv6 loopback") << "" << QStringList{"--dev", "--listen", "[::1]:0"} << "dev";
    }

    void switchValues()
    {
        QFETCH(QString, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QString, outcome);
        // Ends the development server from init(), which this test does not use.
        server.reset();
        // Starts from the real environment so that the process still finds its libraries and
        // paths, but removes the switch, which might be set on the machine that runs the tests.
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("VELLOQ_SERVER_DEV");
        if (!environment.isEmpty())
            env.insert("VELLOQ_SERVER_DEV", environment);
        bool started = restart(arguments, env);
        // A refusal means that the process exits by itself, says why under its own name and never
        // gets as far as listening.
        if (outcome == "refused") {
            QVERIFY(!started);
            QTRY_VERIFY(!server->isRunning());
            QVERIFY2(server->log().contains("velloq-server: "), qPrintable(server->log()));
            QVERIFY(!server->log().contains("listening"));
            return;
        }
        QVERIFY2(started, qPrintable(server->log()));
        // A code request tells the two modes apart from outside: development mode answers 200 with
        // the code, normal mode without mail settings 503.
        auto code = requestCode("ann@example.org");
        if (outcome == "dev") {
            QCOMPARE(code.status, 200);
            QVERIFY(code.json().contains("code"));
        } else {
            QCOMPARE(code.status, 503); // no mail server set, and no code handed out instead
            QVERIFY(!code.json().contains("code"));
        }
    }

    // Development mode hands out codes to anyone: it refuses every setting that lets others
    // reach it, and says which.
    void developmentModeStaysLocal_data()
    {
        // The second column is the switch that the refusal must name, so a start refused for some
        // other reason does not pass.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("why"); // in the refusal; empty: it starts

        QTest::newRow("behind a trusted proxy")
            << QStringList{"--dev", "--trusted-proxy", "127.0.0.1"} << "--trusted-proxy";
        QTest::newRow("public origin")
            << QStringList{"--dev", "--public-url", "https://share.example.org"} << "--public-url";
        // The host only begins like a loopback address; it is a name below example.org. A check of
        // the text's beginning would let it through.
        QTest::newRow("loopback look-alike")
            << QStringList{"--dev", "--public-url", "http://127.0.0.1.example.org:8080"} << "--public-url";
        // What stands before the @ is user information. The host is share.example.org, so the word
        // localhost must not count.
        QTest::newRow("user information before a public host")
            << QStringList{"--dev", "--public-url", "http://localhost@share.example.org"} << "--public-url";
        QTest::newRow("loopback origin")
            << QStringList{"--dev", "--public-url", "http://localhost:8080"} << "";
        QTest::newRow("IPv6 loopback origin")
            << QStringList{"--dev", "--public-url", "http://[::1]:8080/"} << "";
        // Shows that --trusted-proxy is refused for the combination with --dev and not by itself.
        QTest::newRow("proxy without development mode") << QStringList{"--trusted-proxy", "127.0.0.1"} << "";
    }

    void developmentModeStaysLocal()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        server.reset();
        bool started = restart(arguments);
        if (why.isEmpty()) {
            QVERIFY2(started, qPrintable(server->log()));
            return;
        }
        QVERIFY(!started);
        // start() may report failure before the process is gone, so the exit is awaited before the
        // log is judged.
        QTRY_VERIFY(!server->isRunning());
        QVERIFY2(server->log().contains("development mode (--dev)") && server->log().contains(why),
                 qPrintable(server->log()));
    }

    void mailWaitsInItsOwnQueue()
    {
        // Accepts the connection and then stays silent, so no mail is ever finished while the test
        // runs.
        SilentMailServer mail;
        QVERIFY(mail.isListening());
        QVERIFY2(
            restart({"--smtp-url", QStringLiteral("smtp://127.0.0.1:%1").arg(mail.serverPort()),
                     "--smtp-from", "velloq@example.org", "--smtp-plain", "--trusted-proxy", "127.0.0.1"}),
            qPrintable(server->log()));
        // Reserved before the mails pile up, as something to read while they wait. Size 0 needs no
        // upload.
        auto share = reserve("notes.txt", 0).json();
        const QString id = share.value("id").toString();
        QVERIFY(!id.isEmpty());

        // Each answers once its mail is queued; ten seconds would only pass on a mail time-out.
        for (int i = 0; i < 30; ++i) {
            // Each request comes from its own forwarded client and for its own email address, so
            // neither rate limit plays a part and only the mail queue can refuse one.
            auto client = QByteArray("10.3.0.") + QByteArray::number(i);
            auto answer = requestCode(QStringLiteral("user%1@example.org").arg(i), from(client), 10000);
            QCOMPARE(answer.status, 200);
            QVERIFY(!answer.json().contains("code"));
        }
        // Share reads do not wait for the mail either.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(send("GET", "/api/v1/shares/" + id, {}, {}, 10000).status, 200);
        // After thirty accepted mails the next finds no room and is told so at once, with 503 and
        // a hint to try again. A new client address makes sure this is not a rate limit.
        auto full = requestCode("late@example.org", from("10.4.0.1"), 10000);
        QCOMPARE(full.status, 503);
        QVERIFY(full.json().value("error").toString().contains("Try again"));
        // Proves that the server did connect to the silent mail server, so that a delivery is
        // under way when stop() is called.
        QVERIFY(mail.findChildren<QTcpSocket*>().size() >= 1);
        // Mail in flight does not hold up a shutdown.
        QVERIFY2(server->stop(10000), qPrintable(server->log()));
    }

    void presenceOnlyBetweenActiveContacts_data()
    {
        // One-sided additions are tried in both directions, because neither the one who added nor
        // the one who was added may learn about the other's presence.
        QTest::addColumn<bool>("annAddsBob");
        QTest::addColumn<bool>("bobAddsAnn");
        QTest::newRow("Ann added Bob") << true << false;
        QTest::newRow("Bob added Ann") << false << true;
        QTest::newRow("both") << true << true;
    }

    void presenceOnlyBetweenActiveContacts()
    {
        QFETCH(bool, annAddsBob);
        QFETCH(bool, bobAddsAnn);
        // Both accounts exist before either adds the other.
        const QString ann = signIn("ann@example.org");
        const QString bob = signIn("bob@example.org");
        if (annAddsBob)
            QCOMPARE(
                send("POST", "/api/v1/contacts", json({{"email", "bob@example.org"}}), bearer(ann)).status,
                200);
        if (bobAddsAnn)
            QCOMPARE(
                send("POST", "/api/v1/contacts", json({{"email", "ann@example.org"}}), bearer(bob)).status,
                200);
        // Both are online: each holds a long poll.
        auto* annPoll = begin("GET", "/api/v1/messages?wait=25", QByteArray(), bearer(ann));
        auto* bobPoll = begin("GET", "/api/v1/messages?wait=25", QByteArray(), bearer(bob));
        // Active means added from both sides: true and false give false, true and true give true.
        const bool active = annAddsBob && bobAddsAnn;

        // Every answer that lists contacts; the other must show online only when active.
        auto answers = [&](const QString& token, const QString& other) {
            // Collects the online flag of the other person from three kinds of answer: account,
            // adding a contact, and messages. A full result has three entries, so the other must
            // be listed in each of them, even for the side that did not add. The call may be
            // repeated by QTRY_COMPARE, so adding zed again must still return the list.
            QList<QJsonObject> list{
                send("GET", "/api/v1/account", {}, bearer(token)).json(),
                send("POST", "/api/v1/contacts", json({{"email", "zed@example.org"}}), bearer(token)).json(),
                send("GET", "/api/v1/messages?wait=0", {}, bearer(token)).json()};
            QList<bool> online;
            for (const auto& state : list)
                for (const auto& c : state.value("contacts").toArray())
                    if (c.toObject().value("email").toString() == other)
                        online.append(c.toObject().value("online").toBool());
            return online;
        };
        // Presence takes a moment to appear, so the positive case retries until the three flags
        // are true.
        if (active) {
            QTRY_COMPARE(answers(ann, "bob@example.org"), (QList<bool>{true, true, true}));
            QTRY_COMPARE(answers(bob, "ann@example.org"), (QList<bool>{true, true, true}));
        } else {
            // The negative case would pass at once if nothing had been processed yet; waiting
            // first gives a wrong "online" time to show up.
            QTest::qWait(500); // as long as the active case may take to show them
            QCOMPARE(answers(ann, "bob@example.org"), (QList<bool>{false, false, false}));
            QCOMPARE(answers(bob, "ann@example.org"), (QList<bool>{false, false, false}));
        }
        // Ends the two long polls early instead of waiting out their 25 seconds. Both are aborted
        // before finish() collects either reply.
        annPoll->abort();
        bobPoll->abort();
        finish(annPoll);
        finish(bobPoll);
    }

    void deleteShare_data()
    {
        // The last row's value is not one of the three words and is sent as the token itself.
        QTest::addColumn<QString>("authorization"); // "own", "other", "none" or a literal token
        QTest::addColumn<int>("status");
        QTest::newRow("own token") << "own" << 204;
        QTest::newRow("no token") << "none" << 401;
        QTest::newRow("another share's token") << "other" << 401;
        QTest::newRow("made-up token") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" << 401;
    }

    void deleteShare()
    {
        QFETCH(QString, authorization);
        QFETCH(int, status);
        auto share = reserve("plans.txt", 5).json();
        QCOMPARE(upload(share, "hello").status, 200);
        const auto id = share.value("id").toString();
        const auto token = share.value("writeToken").toString();
        QCOMPARE(
            send("POST", "/api/v1/shares/" + id + "/alias", json({{"alias", "team-plans"}}), bearer(token))
                .status,
            200);
        // The second share provides a valid token that belongs to something else, and later takes
        // over the freed custom name.
        auto other = reserve("other.txt", 0).json();
        // Counted after both reservations and the upload, so that a difference later on can only
        // come from the delete.
        const int blobsBefore = countFiles(server->dataDir() + "/blobs");

        Headers headers;
        if (authorization == "own")
            headers = bearer(token);
        else if (authorization == "other")
            headers = bearer(other.value("writeToken").toString());
        else if (authorization != "none")
            headers = bearer(authorization);
        auto answer = send("DELETE", "/api/v1/shares/" + id, {}, headers);
        QCOMPARE(answer.status, status);
        // The five ways to reach the share: API, page and download by id, then page and download
        // by custom name.
        const QStringList links{"/api/v1/shares/" + id, "/s/" + id, "/s/" + id + "/download", "/team-plans",
                                "/team-plans/download"};
        // A refused delete must give a reason and leave each of the links working.
        if (status != 204) {
            QVERIFY(!answer.json().value("error").toString().isEmpty());
            for (const auto& link : links)
                QCOMPARE(send("GET", link).status, 200);
            return;
        }
        // After a successful delete the custom name must fail just as the id does.
        for (const auto& link : links)
            QCOMPARE(send("GET", link).status, 404);
        // Exactly one file is gone: the content was removed from disk and the other share's
        // storage was left alone.
        QCOMPARE(countFiles(server->dataDir() + "/blobs"), blobsBefore - 1);
        // The custom name is free again; a second delete finds nothing.
        QCOMPARE(send("POST", "/api/v1/shares/" + other.value("id").toString() + "/alias",
                      json({{"alias", "team-plans"}}), bearer(other.value("writeToken").toString()))
                     .status,
                 200);
        // The token was right for this share, yet the answer is 404 and not 401, because the share
        // itself no longer exists.
        QCOMPARE(send("DELETE", "/api/v1/shares/" + id, {}, bearer(token)).status, 404);
    }

    void deletingAnUnfinishedUploadStopsIt()
    {
        // Ten bytes are announced but none are sent before the delete.
        auto share = reserve("big.bin", 10).json();
        const auto id = share.value("id").toString();
        QCOMPARE(
            send("DELETE", "/api/v1/shares/" + id, {}, bearer(share.value("writeToken").toString())).status,
            204);
        // The token from the reservation is still sent with the chunk, but it must not bring the
        // share back or leave a file behind.
        QCOMPARE(upload(share, "0123456789").status, 404);
        QCOMPARE(countFiles(server->dataDir() + "/blobs"), 0);
    }

    void reservationQuota_data()
    {
        // The three lists run in parallel: entry i of each describes reservation i.
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QByteArrayList>("clients"); // X-Forwarded-For of each reservation
        QTest::addColumn<QList<int>>("statuses");
        const QByteArray a = "10.5.0.1", b = "10.5.0.2";
        QTest::newRow("count") << QList<qint64>{1, 1, 1, 1} << QByteArrayList{a, a, a, a}
                               << QList<int>{201, 201, 201, 429};
        // With a limit of 1000 bytes, 600 fits, another 600 would make 1200 and is refused, 400
        // makes exactly 1000 and fits, and 1 more byte is too many. Had the refused 600 been
        // counted, the 400 would fail.
        QTest::newRow("bytes; refused ones cost nothing")
            << QList<qint64>{600, 600, 400, 1} << QByteArrayList{a, a, a, a}
            << QList<int>{201, 429, 201, 429};
        // The first client fills its 1000 bytes and is refused one more, while the second still
        // has its full amount.
        QTest::newRow("per client address")
            << QList<qint64>{1000, 1, 1000} << QByteArrayList{a, a, b} << QList<int>{201, 429, 201};
    }

    void reservationQuota()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QByteArrayList, clients);
        QFETCH(QList<int>, statuses);
        // Small limits make the quota reachable in a few requests. The trusted proxy lets the
        // header tell clients apart, and --dev is left out because it refuses a proxy.
        QVERIFY2(restart({"--reservations-per-hour", "3", "--reserved-bytes-per-hour", "1000",
                          "--trusted-proxy", "127.0.0.1"}),
                 qPrintable(server->log()));
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            auto answer = reserve("file.bin", sizes[i], from(clients[i]));
            QCOMPARE(answer.status, statuses[i]);
            // A refusal must tell people to try later and give programs a positive number of
            // seconds.
            if (answer.status == 429) {
                QVERIFY(answer.json().value("error").toString().contains("Try again later"));
                QVERIFY(answer.header("Retry-After").toInt() > 0);
            }
        }
    }

    // One client's code requests and wrong guesses never cost another client anything: the
    // owner's code stays valid, the owner may still ask for codes and sign in, and only the
    // guessing client is locked out.
    void lockoutAimedAtAnotherClient()
    {
        const QString email = "victim@example.org";
        // Two loopback addresses act as two separate clients of the same server, without a proxy
        // header.
        const QString owner = "127.0.0.1", attacker = "127.0.0.2";
        auto codeFor = [&](const QString& client) {
            return postFrom(client, "/api/v1/account/code", {{"email", email}});
        };
        auto signInFrom = [&](const QString& client, const QString& code) {
            return postFrom(client, "/api/v1/account/session", {{"email", email}, {"code", code}});
        };
        auto first = codeFor(owner);
        QCOMPARE(first.status, 200);
        const QString ownersCode = first.json().value("code").toString();

        // The attacker spends its budget for the address, then guesses until it is locked out.
        QString attackersCode;
        int granted = 0;
        // Eight requests where five are allowed: the first five are granted and the last three
        // refused, so the budget per client and email address is exactly five.
        for (int i = 0; i < 8; ++i) {
            auto answer = codeFor(attacker);
            if (answer.status == 200) {
                ++granted;
                attackersCode = answer.json().value("code").toString();
            }
        }
        QCOMPARE(granted, 5);
        QCOMPARE(codeFor(attacker).status, 429);
        for (int guess = 0; guess < 5; ++guess) {
            // The next number after one client's code could happen to be the owner's code, which
            // would sign in instead of failing. In that case one more step is taken: 123456 gives
            // 123457, and if that is the owner's, 123458.
            QString wrong = wrongCode(attackersCode);
            if (wrong == ownersCode)
                wrong = wrongCode(wrong);
            QCOMPARE(signInFrom(attacker, wrong).status, 400);
        }
        // Even the owner's correct code is refused while the client is locked out, so a lucky
        // guess gains nothing.
        auto locked = signInFrom(attacker, ownersCode);
        QCOMPARE(locked.status, 429);
        QVERIFY(locked.header("Retry-After").toInt() > 0);
        // The attacker's own codes were burned with its guesses.
        QCOMPARE(signInFrom(owner, attackersCode).status, 400);

        // The owner's second code does not push out the first, since three may be live at once.
        // The sign-in below uses the first on purpose, to show that it outlived the other client's
        // guesses.
        QCOMPARE(codeFor(owner).status, 200);
        auto session = signInFrom(owner, ownersCode);
        QCOMPARE(session.status, 200);
        QVERIFY(!session.json().value("token").toString().isEmpty());
    }

    // A new code replaces only the oldest of the same client's codes beyond three.
    void threeLiveCodesPerClient()
    {
        const QString email = "kim@example.org";
        QStringList codes;
        for (int i = 0; i < 4; ++i)
            codes << requestCode(email).json().value("code").toString();
        // An answer without a code would add an empty string, so this also checks that the four
        // requests were granted.
        QVERIFY(codes.size() == 4 && !codes.contains(QString()));
        // A code for the same email address but from another client must not push out any of the
        // first client's codes.
        auto other = postFrom("127.0.0.3", "/api/v1/account/code", {{"email", email}});
        QCOMPARE(other.status, 200);
        // Of four codes the first has been dropped. This is a single wrong guess, well below the
        // five that lock a client out.
        QCOMPARE(startSession(email, codes[0]).status, 400);
        // A successful sign-in uses up one code and leaves the others valid, so these three can be
        // tried one after another.
        for (const QString& live : {codes[1], codes[3], other.json().value("code").toString()})
            QCOMPARE(startSession(email, live).status, 200);
    }

    void lockoutDoublesUntilASignInSucceeds()
    {
        // A base of two seconds keeps the test short and still lets 2 and 4 be told apart in whole
        // seconds.
        QVERIFY2(restart({"--dev", "--sign-in-lockout", "2s"}), qPrintable(server->log()));
        const QString email = "mia@example.org";
        // Reads the remaining lockout from Retry-After, or 0 when there is none. Without a lockout
        // the request would be granted and would use up one of the five codes.
        auto lockedFor = [&] {
            auto answer = requestCode(email);
            return answer.status == 429 ? answer.header("Retry-After").toInt() : 0;
        };
        // At most five codes per address and window: four are needed here.
        burn(email, requestCode(email));
        // Some of the two seconds may have passed since the last guess, so 1 is accepted as well.
        // The second lockout is judged the same way, as 3 or 4.
        const int first = lockedFor();
        QVERIFY2(first >= 1 && first <= 2, qPrintable(QString::number(first)));

        // The lockout from the first round must run out before a new code is granted, hence the
        // waiting form.
        burn(email, waitForCode(email));
        const int second = lockedFor();
        QVERIFY2(second >= 3 && second <= 4, qPrintable(QString::number(second)));

        // A sign-in forgets the earlier lockouts.
        auto code = waitForCode(email);
        QCOMPARE(startSession(email, code.json().value("code").toString()).status, 200);
        // No waiting is needed here, because the sign-in has just succeeded and no lockout is
        // running.
        burn(email, requestCode(email));
        // Without the reset by the sign-in, the third lockout would have doubled again, to about
        // eight seconds.
        const int third = lockedFor();
        QVERIFY2(third >= 1 && third <= 2, qPrintable(QString::number(third)));
    }

    void sessionsExpire()
    {
        // Sessions live for two seconds, so the first request after signing in must follow at
        // once. The sweep runs each second to keep the wait for the database short.
        QVERIFY2(restart({"--dev", "--session-max-age", "2s", "--sweep-interval", "1s"}),
                 qPrintable(server->log()));
        const QString token = signIn("ola@example.org");
        QCOMPARE(send("GET", "/api/v1/account", {}, bearer(token)).status, 200);
        // Using the session again and again while waiting must not prolong it: it still ends,
        // counted from the sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(send("GET", "/api/v1/account", {}, bearer(token)).status, 401, 10000);
        auto refused = send("GET", "/api/v1/account", {}, bearer(token));
        QVERIFY(!refused.json().value("error").toString().isEmpty());
        // The sweep removes the expired session from the database as well.
        const QString database = server->dataDir() + "/velloq.sqlite3";
        // Asks the database file through the sqlite3 command, which must be installed. If it
        // cannot run, the output is empty and never equals "0", so the test fails instead of
        // passing by mistake.
        auto sessions = [&] {
            QProcess sqlite;
            sqlite.start("sqlite3", {database, "SELECT count(*) FROM sessions"});
            sqlite.waitForFinished(10000);
            return sqlite.readAllStandardOutput().trimmed();
        };
        QTRY_COMPARE_WITH_TIMEOUT(sessions(), QByteArray("0"), 10000);
        // Expiry ends the session, not the account: the same address can sign in again.
        QVERIFY(!signIn("ola@example.org").isEmpty());
    }

    void namesAreShownWithoutDisguise_data()
    {
        // Each row gives one name in three forms: as sent, as shown on the page with U+FFFD for
        // each hidden character, and as offered for saving with an underscore in the same place.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");      // on the link page
        QTest::addColumn<QByteArray>("offered"); // filename* of Content-Disposition

        // The override character would display the rest of the name backwards, so that a program
        // could look as if it ended in "exe.pdf".
        QTest::newRow("right-to-left override")
            << QString::fromUtf8("invoice\u202Efdp.exe") << QString::fromUtf8("invoice\uFFFDfdp.exe")
            << QByteArray("invoice_fdp.exe");
        // Three hidden characters give three replacements, also when two stand side by side; they
        // are not merged into one.
        QTest::newRow("isolates and marks")
            << QString::fromUtf8("a\u2067b\u2069\u200F.txt") << QString::fromUtf8("a\uFFFDb\uFFFD\uFFFD.txt")
            << QByteArray("a_b__.txt");
        QTest::newRow("C1 control") << QString::fromUtf8("line\u0085break.txt")
                                    << QString::fromUtf8("line\uFFFDbreak.txt")
                                    << QByteArray("line_break.txt");
        QTest::newRow("zero-width space, joiner and byte-order mark")
            << QString::fromUtf8("pay\u200Bpal\u200D\uFEFF.pdf")
            << QString::fromUtf8("pay\uFFFDpal\uFFFD\uFFFD.pdf") << QByteArray("pay_pal__.pdf");
        QTest::newRow("soft hyphen and word joiner")
            << QString::fromUtf8("in\u00ADvoice\u2060.pdf") << QString::fromUtf8("in\uFFFDvoice\uFFFD.pdf")
            << QByteArray("in_voice_.pdf");
        // Ordinary letters outside ASCII are kept. In the header é becomes %C3%A9, its two UTF-8
        // bytes in percent form.
        QTest::newRow("ordinary accents")
            << QString::fromUtf8("résumé.pdf") << QString::fromUtf8("résumé.pdf")
            << QByteArray("r%C3%A9sum%C3%A9.pdf");
    }

    void namesAreShownWithoutDisguise()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QByteArray, offered);
        // Size 0 again, so the page and the download work without an upload.
        auto share = reserve(name, 0).json();
        const auto id = share.value("id").toString();
        // The API returns the name unchanged; only the page and the download header replace
        // characters.
        QCOMPARE(share.value("name").toString(), name);
        auto page = QString::fromUtf8(send("GET", "/s/" + id).body);
        QVERIFY2(page.contains("<h1>" + shown + "</h1>"), qPrintable(page));
        QVERIFY(page.contains("<title>" + shown));
        auto download = send("GET", "/s/" + id + "/download");
        QCOMPARE(download.status, 200);
        // Checks the end of the header, so filename* must be its last parameter and nothing may
        // follow the encoded name.
        QVERIFY2(download.header("Content-Disposition").endsWith("filename*=UTF-8''" + offered),
                 download.header("Content-Disposition").constData());
        // What was sent is kept as it was.
        QCOMPARE(send("GET", "/api/v1/shares/" + id).json().value("name").toString(), name);
    }
};

// Creates the main function with a QCoreApplication, which gives sockets and timers their event
// loop without needing a display. The moc file is included below because the class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ServerAbuseTest)

#include "ServerAbuseTest.moc"
