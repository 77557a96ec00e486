/*
 * Runs the velloq command against a service and checks what it prints, what it requests, and what
 * it leaves in the data folder and the keyring. Two tests use a FakeService that answers from a
 * queue, so the replies are queued before a command, in the order in which it asks for them; the
 * third starts a real development server. A command works alone on its own data folder or goes
 * through the running app, and which of them did the work shows in whose folder holds
 * Account.json.
 */
#include "support/AppProcess.h"
#include "support/CommandRun.h"
#include "support/FakeService.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Asks secret-tool for the stored token, apart from velloq's own code. The result is nullopt when
// there is no entry, and also when the tool cannot start, fails or takes over 20 seconds.
std::optional<QString> keyringToken(const QString& key)
{
    QProcess tool;
    tool.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, u"app.velloq.Velloq.Session"_s, u"user"_s, key});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Builds the service's account answer. The contacts are pasted in unquoted, so they must be the
// text of a JSON array, such as [] for none.
QByteArray state(const char* contacts)
{
    return QByteArray("{\"email\":\"me@example.com\",\"token\":\"tok-1\",\"contacts\":") + contacts + "}";
}

// Serves both as the service's reply and as the expected output of contacts --json.
const char kContact[] = "[{\"email\":\"b@example.com\",\"status\":\"active\",\"online\":false}]";

} // namespace

// The fake service outlives a single test: its request list keeps growing and its fallback stays
// set, so tests look at the last request or at a difference in the count.
class AccountE2ETest : public QObject
{
    Q_OBJECT

    FakeService m_service;

    // The keyring entry is named by the service's origin and the percent-encoded address, with @
    // as %40, so that accounts and services do not mix.
    QString key() const { return m_service.origin().toString() + u"/me%40example.com"_s; }

private slots:
    // Every velloq call here is a new process, so what one call knows of an earlier one comes from
    // the data folder, the keyring or the service.
    void commandLineWithoutTheApp()
    {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_DATA_HOME"_s, home.path());
        environment.insert(u"VELLOQ_SERVER"_s, m_service.origin().toString());
        const QString archive = home.filePath(u"Velloq/Account.json"_s);

        // A development service hands the code back; it is used without asking.
        m_service.enqueue(
            FakeService::Response::json(200, "{\"email\":\"me@example.com\",\"code\":\"123456\"}"));
        // Login makes two requests: the first reply hands over the code, this one answers the
        // sign-in.
        m_service.enqueue(FakeService::Response::json(200, state("[]")));
        CommandRun login = velloq({u"account"_s, u"login"_s, u"Me@example.com"_s}, environment);
        QCOMPARE(login.code, 0);
        QCOMPARE(login.out, u"Signed in as me@example.com\n"_s);
        // The address is sent as typed, capital included, while the line printed above uses the
        // spelling the service answered with. QJsonObject sorts its keys, so code comes before
        // email.
        QCOMPARE(m_service.requests().last().body,
                 QByteArray("{\"code\":\"123456\",\"email\":\"Me@example.com\"}"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The token belongs in the keyring and must not appear in the readable file.
        QVERIFY(!file.readAll().contains("tok-1"));
        QCOMPARE(keyringToken(key()), std::optional(u"tok-1"_s));

        // No reply is queued for this call: the saved state is enough to answer it.
        QCOMPARE(velloq({u"account"_s}, environment).out, u"Signed in as me@example.com\n"_s);

        // The list first, so that adding a contact twice says so.
        m_service.enqueue(FakeService::Response::json(200, state("[]")));
        m_service.enqueue(FakeService::Response::json(200, state(kContact)));
        CommandRun added = velloq({u"contacts"_s, u"add"_s, u"b@example.com"_s}, environment);
        QCOMPARE(added.code, 0);
        QCOMPARE(added.out, u"b@example.com\tactive\toffline\n"_s);
        // The signing-in process has ended, so this token was read back from the keyring.
        QCOMPARE(m_service.requests().last().header("authorization"), QByteArray("Bearer tok-1"));

        m_service.enqueue(FakeService::Response::json(200, state(kContact)));
        CommandRun listed = velloq({u"contacts"_s, u"--json"_s}, environment);
        QCOMPARE(listed.code, 0);
        // Parsed arrays are compared, so spacing and the order of keys do not matter.
        QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array(),
                 QJsonDocument::fromJson(kContact).array());

        QCOMPARE(velloq({u"contacts"_s, u"add"_s}, environment).code, 2);

        m_service.enqueue(FakeService::Response::json(200, state(kContact)));
        // One reply is queued, the current list. The refusal follows from it, without a removal
        // being sent.
        CommandRun refused = velloq({u"contacts"_s, u"remove"_s, u"z@example.com"_s}, environment);
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.err, u"velloq: z@example.com is not in your contacts.\n"_s);
        m_service.enqueue(FakeService::Response::json(200, state(kContact)));
        CommandRun again = velloq({u"contacts"_s, u"add"_s, u"B@example.com"_s}, environment);
        QCOMPARE(again.code, 0);
        QCOMPARE(again.err, u"B@example.com is already in your contacts.\n"_s);

        m_service.enqueue(FakeService::Response::empty(204));
        CommandRun logout = velloq({u"account"_s, u"logout"_s}, environment);
        QCOMPARE(logout.code, 0);
        QVERIFY(!QFile::exists(archive));
        QVERIFY(!QFile::exists(home.filePath(u"Velloq/Exchanges.json"_s)));
        QCOMPARE(keyringToken(key()), std::nullopt);
        QCOMPARE(velloq({u"account"_s}, environment).out, u"Not signed in.\n"_s);
        QCOMPARE(velloq({u"contacts"_s}, environment).code, 1);
    }

    void commandLineThroughTheRunningApp()
    {
        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, m_service.origin().toString());
        m_service.setFallback(FakeService::Response::empty(204)); // presence at quit
        QVERIFY2(app.start(), qPrintable(app.log()));
        const QString archive = app.dataHome() + u"/Velloq/Account.json"_s;

        m_service.enqueue(
            FakeService::Response::json(200, "{\"email\":\"me@example.com\",\"code\":\"123456\"}"));
        m_service.enqueue(FakeService::Response::json(200, state("[]")));
        // A different data folder for the command: only the app's state can answer.
        QTemporaryDir elsewhere;
        // The copy keeps the session bus, through which the command finds the app, and changes the
        // data folder alone.
        QProcessEnvironment environment = app.environment();
        environment.insert(u"XDG_DATA_HOME"_s, elsewhere.path());
        CommandRun login = velloq({u"account"_s, u"login"_s, u"me@example.com"_s}, environment);
        QCOMPARE(login.code, 0);
        QCOMPARE(login.out, u"Signed in as me@example.com\n"_s);
        QVERIFY(QFile::exists(archive));
        // The command's own folder stays untouched, so the app did the sign-in and saved it.
        QVERIFY(!QDir(elsewhere.path() + u"/Velloq"_s).exists());

        // The app knows its contacts: only the addition reaches the service.
        m_service.enqueue(FakeService::Response::json(200, state(kContact)));
        const CommandRun added = velloq({u"contacts"_s, u"add"_s, u"b@example.com"_s}, environment);
        QVERIFY2(added.out == u"b@example.com\tactive\toffline\n"_s, qPrintable(added.err));

        // The sign-in survives a restart of the app.
        const qsizetype before = m_service.requests().size();
        // The count was taken before the quit, so waiting for one more request finds the one that
        // the quit itself sends.
        QCOMPARE(app.terminate(), 0);
        QVERIFY(m_service.waitForRequests(int(before) + 1));
        QCOMPARE(m_service.requests().last().target, QByteArray("/api/v1/account/presence"));
        QVERIFY2(app.start(), qPrintable(app.log()));
        QCOMPARE(velloq({u"account"_s}, environment).out, u"Signed in as me@example.com\n"_s);

        // Nothing is queued, so the fallback's 204 answers the end of the session.
        QCOMPARE(velloq({u"account"_s, u"logout"_s}, environment).code, 0);
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(keyringToken(key()), std::nullopt);
        QCOMPARE(velloq({u"account"_s}, environment).out, u"Not signed in.\n"_s);
        QCOMPARE(app.terminate(), 0);
        // The service is shared by the tests: from here on, a request that nobody queued a reply
        // for gets an error status and not an empty success.
        m_service.setFallback(FakeService::Response::empty(599));
    }

    // As a new user would: two people on a fresh development service, one through the app
    // and one from the command line alone (while the app, which owns the session's
    // commands, is not running).
    void twoPeopleBecomeContactsOnTheService()
    {
        ServerProcess server;
        QVERIFY2(server.start({u"--dev"_s}), qPrintable(server.log()));
        const QString origin = server.baseUrl().toString();

        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, origin);
        // Copied after VELLOQ_SERVER is set, so that Bob's environment, and Ann's made from it,
        // point to this server.
        const QProcessEnvironment bob = app.environment();
        const QString folder = app.dataHome() + u"/Velloq/"_s;
        QTemporaryDir annHome;
        QProcessEnvironment ann = bob;
        ann.insert(u"XDG_DATA_HOME"_s, annHome.path());

        // Without a session bus there is no keyring: a sign-in that cannot be kept is refused.
        QProcessEnvironment busless = ann;
        busless.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // Without a bus address, D-Bus can still find a session bus through the X11 display, so
        // that has to go too.
        busless.remove(u"DISPLAY"_s);
        const CommandRun unsaved = velloq({u"account"_s, u"login"_s, u"ann@example.net"_s}, busless);
        QCOMPARE(unsaved.code, 1);
        QVERIFY2(unsaved.err.contains(u"could not be saved"_s), qPrintable(unsaved.err));

        QVERIFY2(app.start(), qPrintable(app.log()));
        QCOMPARE(velloq({u"account"_s, u"login"_s, u"bob@example.net"_s}, bob).code, 0);
        // The app must be gone before Ann's commands run, or it would answer them with Bob's
        // session.
        QCOMPARE(app.terminate(), 0);

        QCOMPARE(velloq({u"account"_s, u"login"_s, u"ann@example.net"_s}, ann).code, 0);
        QCOMPARE(velloq({u"contacts"_s, u"add"_s, u"bob@example.net"_s}, ann).out,
                 u"bob@example.net\twaiting\toffline\n"_s);

        QVERIFY2(app.start(), qPrintable(app.log()));
        // Bob has done nothing about Ann yet, so this entry can come only from the service. His
        // addition below completes the pair.
        QCOMPARE(velloq({u"contacts"_s}, bob).out, u"ann@example.net\tincoming\toffline\n"_s);
        QCOMPARE(velloq({u"contacts"_s, u"add"_s, u"ann@example.net"_s}, bob).out,
                 u"ann@example.net\tactive\toffline\n"_s);
        // Something in the history, so that sign-out has an Exchanges.json to remove.
        QProcess send;
        send.setProcessEnvironment(bob);
        send.start(qEnvironmentVariable("VELLOQ_BIN"), {u"send"_s, u"ann@example.net"_s, u"-"_s});
        send.write("hello ann");
        // The command reads standard input to its end, so it could not finish while this channel
        // stayed open.
        send.closeWriteChannel();
        QVERIFY(send.waitForFinished(60000));
        QCOMPARE(send.exitCode(), 0);
        QVERIFY(QFile::exists(folder + u"Exchanges.json"_s));

        // Both sides' state survives the app's restart.
        QCOMPARE(app.terminate(), 0);
        // Ann has not acted since she added Bob: his addition alone made the entry active on her
        // side.
        QCOMPARE(velloq({u"contacts"_s}, ann).out, u"bob@example.net\tactive\toffline\n"_s);
        QVERIFY2(app.start(), qPrintable(app.log()));
        QCOMPARE(velloq({u"account"_s}, bob).out, u"Signed in as bob@example.net\n"_s);
        QCOMPARE(velloq({u"contacts"_s}, bob).out, u"ann@example.net\tactive\toffline\n"_s);

        QCOMPARE(velloq({u"account"_s, u"logout"_s}, bob).code, 0);
        QVERIFY(!QFile::exists(folder + u"Account.json"_s));
        QVERIFY(!QFile::exists(folder + u"Exchanges.json"_s));
        QCOMPARE(keyringToken(origin + u"/bob%40example.net"_s), std::nullopt);
        // Both people share one keyring, and Bob's sign-out must remove his own entry alone.
        QVERIFY(keyringToken(origin + u"/ann%40example.net"_s));
        QCOMPARE(app.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(AccountE2ETest)
#include "AccountE2ETest.moc"
