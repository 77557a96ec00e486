#include "support/AppProcess.h"
#include "support/ServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace Qt::StringLiterals;

// The command line as a careful user meets it: what each mistake answers, and the
// promises a command makes about the clipboard and the service.
class CommandLineTest : public QObject
{
    Q_OBJECT
private:
    ServerProcess server;
    QTemporaryDir files;

    std::unique_ptr<AppProcess> newHome()
    {
        auto home = std::make_unique<AppProcess>();
        home->environment().insert(u"VELLOQ_SERVER"_s, server.baseUrl().toString());
        return home;
    }

    std::unique_ptr<AppProcess> command(AppProcess& home)
    {
        auto cli = std::make_unique<AppProcess>();
        cli->environment() = home.environment();
        return cli;
    }

    QString makeFile(const QString& name, const QByteArray& contents)
    {
        QFile file(files.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return {};
        return file.fileName();
    }

    static QString firstLine(const QString& text) { return text.section(u'\n', 0, 0); }

    static bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

    static bool appIsRunning()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"app.velloq.Velloq"_s).value();
    }

    // Ends the app a command started on its own: it is no child of ours.
    static bool stopStartedApp()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const auto pid = bus->servicePid(u"app.velloq.Velloq"_s);
        if (!pid.isValid())
            return false;
        ::kill(pid_t(pid.value()), SIGTERM);
        const QDeadlineTimer deadline(20000);
        while (appIsRunning() && !deadline.hasExpired())
            QThread::msleep(50);
        return !appIsRunning();
    }

    static QString clipboard()
    {
        QProcess xclip;
        xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
        xclip.waitForFinished(10000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELLOQ_BIN") || qEnvironmentVariableIsEmpty("VELLOQ_SERVER_BIN"))
            QSKIP("VELLOQ_BIN and VELLOQ_SERVER_BIN name the binaries under test");
        QVERIFY(server.start({u"--dev"_s}));
    }

    // Usage errors exit 2 and input errors 1, each with a sentence naming what is wrong;
    // --help answers 0 on standard output. Nothing here reaches the service.
    void answersMistakes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line"); // the first line of stderr, or of stdout for 0

        const auto row = [](const char* name, QStringList arguments, int status, QString line,
                            bool display = true) {
            QTest::newRow(name) << arguments << display << status << line;
        };
        row("unknown command", {"frobnicate"}, 2, u"velloq: unknown command “frobnicate”."_s);
        row("unknown option", {"--frobnicate"}, 2, u"velloq: unknown option “--frobnicate”."_s);
        row("unknown option, no display", {"--frobnicate"}, 2, u"velloq: unknown option “--frobnicate”."_s,
            false);
        row("version with more", {"--version", "extra"}, 2, u"velloq: --version takes no arguments."_s);
        row("help of a command", {"help", "share"}, 0,
            u"Usage: velloq share [--wait] [--json] [--expire DURATION] [--max-downloads N] FILE | --retry "
            u"ID | "
            u"--cancel ID | --delete ID | --selection"_s);
        row("command help", {"history", "--help"}, 0, u"Usage: velloq history [--json | --window]"_s);

        row("share nothing", {"share"}, 2,
            u"velloq share: give a FILE, --retry ID, --cancel ID or --delete ID."_s);
        row("share two files", {"share", "a", "b"}, 2, u"velloq share: one file at a time."_s);
        row("share empty name", {"share", ""}, 2, u"velloq share: FILE is empty."_s);
        row("share file and retry", {"share", "--retry", "x", "a"}, 2,
            u"velloq share: give only one of FILE, --retry ID, --cancel ID and --delete ID."_s);
        row("cancel and delete", {"share", "--cancel", "x", "--delete", "y"}, 2,
            u"velloq share: give only one of FILE, --retry ID, --cancel ID and --delete ID."_s);
        row("delete with empty id", {"share", "--delete", ""}, 2,
            u"velloq share: --delete needs an upload id (see velloq history)."_s);
        row("retry without id", {"share", "--retry"}, 2, u"velloq share: Missing value after '--retry'."_s);
        row("retry with empty id", {"share", "--retry", ""}, 2,
            u"velloq share: --retry needs an upload id (see velloq history)."_s);
        row("share unknown option", {"share", "--fast", "a"}, 2, u"velloq share: Unknown option 'fast'."_s);
        row("expire without a duration", {"share", "--expire"}, 2,
            u"velloq share: Missing value after '--expire'."_s);
        row("expire in words", {"share", "--expire", "7 days", "a"}, 2,
            u"velloq share: --expire takes hours or days, such as 12h, 1d, 7d or 30d (at most 3650d), not "
            u"“7 days”."_s);
        row("expire in minutes", {"share", "--expire", "90m", "a"}, 2,
            u"velloq share: --expire takes hours or days, such as 12h, 1d, 7d or 30d (at most 3650d), not "
            u"“90m”."_s);
        row("expire a retry", {"share", "--expire", "7d", "--retry", "x"}, 2,
            u"velloq share: --expire goes with a FILE to share."_s);
        row("expire the selection", {"share", "--expire", "1d", "--selection"}, 2,
            u"velloq share: --expire goes with a FILE to share."_s);
        for (const char* count : {"0", "-1", "+3", "ten", "1000000001"})
            row(qPrintable(u"download limit "_s + QLatin1String(count)),
                {"share", "--max-downloads", count, "a"}, 2,
                u"velloq share: --max-downloads takes a whole number from 1 to 1000000000, not “%1”."_s.arg(
                    QLatin1String(count)));
        row("download limit of a retry", {"share", "--max-downloads", "1", "--retry", "x"}, 2,
            u"velloq share: --max-downloads goes with a FILE to share."_s);
        row("share missing file", {"share", "/nonexistent/file.txt"}, 1,
            u"velloq: “/nonexistent/file.txt” does not exist."_s);
        row("share folder", {"share", "/"}, 1, u"velloq: “/” is a folder: share a file."_s);
        row("share device", {"share", "/dev/null"}, 1, u"velloq: “/dev/null” is not a regular file."_s);
        row("cancel unknown id", {"share", "--cancel", "nope"}, 1,
            u"velloq: No upload with the id “nope”."_s);
        row("delete unknown id", {"share", "--delete", "nope"}, 1,
            u"velloq: No upload with the id “nope”."_s);
        row("file manager, two", {"share", "--file-manager", "/a", "/b"}, 1,
            u"velloq: Select one file in the file manager."_s);
        row("file manager, none", {"share", "--file-manager"}, 1,
            u"velloq: Select one file in the file manager."_s);

        row("history argument", {"history", "x"}, 2, u"velloq history: unexpected argument “x”."_s);
        row("login without address", {"account", "login"}, 2,
            u"velloq account: login needs an e-mail address."_s);
        row("login with a non-address", {"account", "login", "me"}, 2,
            u"velloq account: “me” is not an e-mail address."_s);
        row("account action", {"account", "frob"}, 2, u"velloq account: unknown action “frob”."_s);
        row("logout with more", {"account", "logout", "now"}, 2,
            u"velloq account: logout takes no arguments."_s);
        row("contact add without address", {"contacts", "add"}, 2,
            u"velloq contacts: add needs an e-mail address."_s);
        row("contact remove non-address", {"contacts", "remove", "bob"}, 2,
            u"velloq contacts: “bob” is not an e-mail address."_s);
        row("send to nobody", {"send"}, 2, u"velloq send: give the contact’s e-mail address."_s);
        row("send to a non-address", {"send", "notanemail", "-"}, 2,
            u"velloq send: “notanemail” is not an e-mail address."_s);
        row("send input and files", {"send", "bob@example.com", "-", "hello.txt"}, 2,
            u"velloq send: standard input (-) cannot be sent together with files."_s);
        row("send missing file", {"send", "bob@example.com", "/nonexistent"}, 1,
            u"velloq: /nonexistent: No such file or folder."_s);
    }

    void answersMistakes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(int, status);
        QFETCH(QString, line);
        auto cli = newHome();
        if (!display) {
            cli->environment().remove(u"DISPLAY"_s);
            cli->environment().remove(u"WAYLAND_DISPLAY"_s);
            cli->environment().remove(u"QT_QPA_PLATFORM"_s);
        }
        QCOMPARE(cli->run(arguments), status);
        if (status == 0) {
            QCOMPARE(firstLine(QString::fromUtf8(cli->standardOutput())), line);
            QCOMPARE(cli->log(), QString());
        } else {
            QCOMPARE(firstLine(cli->log()), line);
            QCOMPARE(cli->standardOutput(), QByteArray());
        }
        QVERIFY(!appIsRunning());
    }

    // The service's own command line: each mistake in one line that names it, and where help is.
    void serverAnswersMistakes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line"); // the start of the first line of stderr, or of stdout for 0

        const QString data = files.filePath(u"server-data"_s);
        const QString file = makeFile(u"not-a-folder"_s, "x");
        const QString busy = u"127.0.0.1:%1"_s.arg(server.baseUrl().port());
        QTest::newRow("version") << QStringList{u"--version"_s} << 0 << u"velloq-server 0."_s;
        QTest::newRow("version with more") << QStringList{u"--version"_s, u"--data"_s, data} << 2
                                           << u"velloq-server: --version takes no other arguments"_s;
        QTest::newRow("unknown option")
            << QStringList{u"--data"_s, data, u"--fast"_s} << 2 << u"velloq-server: unknown option --fast"_s;
        QTest::newRow("chunk size above the maximum")
            << QStringList{u"--data"_s, data, u"--chunk-size"_s, u"8M"_s} << 2
            << u"velloq-server: invalid value of --chunk-size: 8M (from 1 to 4M: clients refuse larger chunks)"_s;
        QTest::newRow("name that does not resolve")
            << QStringList{u"--data"_s, data, u"--listen"_s, u"no-such-host.invalid:0"_s} << 2
            << u"velloq-server: invalid value of --listen: no-such-host.invalid:0 (the name "
               u"no-such-host.invalid does not resolve; use an address and port such as 127.0.0.1:8080)"_s;
        QTest::newRow("listen without a port")
            << QStringList{u"--data"_s, data, u"--listen"_s, u"localhost"_s} << 2
            << u"velloq-server: invalid value of --listen: localhost (use an address and port such as "
               u"127.0.0.1:8080)"_s;
        QTest::newRow("mail server without sender")
            << QStringList{u"--data"_s, data, u"--smtp-url"_s, u"smtps://mail.example.org:465"_s} << 2
            << u"velloq-server: --smtp-url needs --smtp-from"_s;
        QTest::newRow("data folder is a file")
            << QStringList{u"--data"_s, file} << 1
            << u"velloq-server: --data %1 is a file, not a folder"_s.arg(file);
        QTest::newRow("port in use") << QStringList{u"--data"_s, data, u"--listen"_s, busy} << 1
                                     << u"velloq-server: cannot listen on %1: Address already in use"_s.arg(
                                            busy);
    }

    void serverAnswersMistakes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, line);
        AppProcess velloqServer(qEnvironmentVariable("VELLOQ_SERVER_BIN"));
        QCOMPARE(velloqServer.run(arguments), status);
        const QString output =
            status == 0 ? QString::fromUtf8(velloqServer.standardOutput()) : velloqServer.log();
        QVERIFY2(firstLine(output).startsWith(line), qPrintable(output));
        if (status == 2)
            QCOMPARE(output.section(u'\n', 1, 1), u"Run “velloq-server --help” for the options."_s);
    }

    // An existing folder open to others is made private, and the log says so.
    void serverSaysWhenItTightensTheDataFolder()
    {
        const QString data = files.filePath(u"open-data"_s);
        QVERIFY(QDir().mkpath(data));
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
        AppProcess velloqServer(qEnvironmentVariable("VELLOQ_SERVER_BIN"));
        // A name is resolved, IPv4 first.
        QVERIFY(velloqServer.start({u"--data"_s, data, u"--listen"_s, u"localhost:0"_s, u"--dev"_s},
                                   u"listening on http://127.0.0.1:"_s));
        QVERIFY2(velloqServer.log().contains(u"had mode 0755; it is now 0700"_s),
                 qPrintable(velloqServer.log()));
        QCOMPARE(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(velloqServer.terminate(), 0);
    }

    // An unusable origin is named and ends every command with 1, never with a crash.
    void refusesAnUnusableService_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("why");
        const QList<std::pair<const char*, QString>> origins{
            {"not a URL", u"notaurl"_s},
            {"ftp", u"ftp://127.0.0.1"_s},
            {"plain http elsewhere", u"http://example.org"_s},
            {"a path", u"/srv/velloq"_s},
            {"a bad port", u"http://127.0.0.1:99999"_s},
        };
        const QList<std::pair<const char*, QStringList>> commands{
            {"share", {u"share"_s, u"/etc/hostname"_s}},
            {"history", {u"history"_s}},
            {"account", {u"account"_s}},
            {"app", {}},
        };
        for (const auto& [originName, origin] : origins) {
            const QString why = origin.startsWith("ftp"_L1)
                                    ? u"only https is accepted, or http on a loopback host"_s
                                    : QString();
            for (const auto& [commandName, arguments] : commands)
                QTest::addRow("%s, %s", originName, commandName) << arguments << origin << why;
        }
    }

    void refusesAnUnusableService()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, origin);
        QFETCH(QString, why);
        AppProcess cli;
        cli.environment().insert(u"VELLOQ_SERVER"_s, origin);
        QCOMPARE(cli.run(arguments), 1);
        const QString line = firstLine(cli.log());
        QVERIFY2(line.startsWith(u"velloq: VELLOQ_SERVER “%1” cannot be used: "_s.arg(origin)),
                 qPrintable(line));
        QVERIFY2(line.contains(why), qPrintable(line));
    }

    // Cancelling a finished share changes nothing and says so at once; retrying it
    // prints its link.
    void finishedShareCannotBeCancelled_data()
    {
        QTest::addColumn<bool>("throughApp");
        QTest::newRow("in process") << false;
        QTest::newRow("through the app") << true;
    }

    void finishedShareCannotBeCancelled()
    {
        QFETCH(bool, throughApp);
        if (throughApp && !hasDisplay())
            QSKIP("The tray app needs a display (run under scripts/test-env)");
        const QString path = makeFile(u"finished.txt"_s, "done");
        auto home = newHome();
        if (throughApp)
            QVERIFY2(home->start(), qPrintable(home->log()));
        auto shared = command(*home);
        QCOMPARE(shared->run({u"share"_s, u"--wait"_s, u"--json"_s, path}, 60000), 0);
        const QJsonObject record = QJsonDocument::fromJson(shared->standardOutput()).object();
        const QString id = record.value("id"_L1).toString();
        QVERIFY2(!id.isEmpty(), shared->standardOutput().constData());
        // Scripts get dates as ISO 8601 text, not as the history file's numbers.
        QVERIFY2(QDateTime::fromString(record.value("createdAt"_L1).toString(), Qt::ISODate).isValid(),
                 shared->standardOutput().constData());

        auto cancel = command(*home);
        QCOMPARE(cancel->run({u"share"_s, u"--cancel"_s, id}, 10000), 1);
        QVERIFY2(firstLine(cancel->log()).startsWith(u"velloq: That upload already finished"_s),
                 qPrintable(cancel->log()));
        QVERIFY2(cancel->log().contains(u"velloq share --delete "_s + id), qPrintable(cancel->log()));

        auto retry = command(*home);
        QCOMPARE(retry->run({u"share"_s, u"--retry"_s, id, u"--wait"_s}, 60000), 0);
        QCOMPARE(firstLine(QString::fromUtf8(retry->standardOutput())), record.value("url"_L1).toString());

        auto history = command(*home);
        QCOMPARE(history->run({u"history"_s, u"--json"_s}), 0);
        const QJsonArray records = QJsonDocument::fromJson(history->standardOutput()).array();
        QCOMPARE(records.size(), 1);
        // The same record in the same shape as share --json gave it; only the hash, which
        // the app may still be computing, can come later.
        QJsonObject listed = records.first().toObject();
        QJsonObject printed = record;
        listed.remove("hash"_L1);
        printed.remove("hash"_L1);
        QCOMPARE(listed, printed);
        if (throughApp)
            QCOMPARE(home->terminate(), 0);
    }

    // With a display and no app running, the command starts the app, which keeps the
    // link on the clipboard after the command has ended.
    void shareStartsTheAppToKeepTheLink()
    {
        if (!hasDisplay() || !QDBusConnection::sessionBus().isConnected())
            QSKIP("Needs a display and a session bus (run under scripts/test-env)");
        QVERIFY(!appIsRunning());
        const QString path = makeFile(u"copied.txt"_s, "on the clipboard");
        auto home = newHome();
        auto cli = command(*home);
        const int status = cli->run({u"share"_s, path}, 60000);
        const bool started = appIsRunning();
        const QString link = firstLine(QString::fromUtf8(cli->standardOutput()));
        const QString copied = clipboard();
        QVERIFY(!started || stopStartedApp());
        QVERIFY2(status == 0, qPrintable(cli->log()));
        QVERIFY(started);
        QVERIFY2(link.startsWith(server.baseUrl().toString() + u"/s/"_s), qPrintable(link));
        QCOMPARE(copied, link);
        // The command shows its own output only: no log lines.
        QCOMPARE(cli->log(), QString());
    }

    // `velloq history --window` shows the running app's "All Uploads" window.
    void historyWindowOpensInTheApp()
    {
        if (!hasDisplay() || !QDBusConnection::sessionBus().isConnected())
            QSKIP("Needs a display and a session bus (run under scripts/test-env)");
        auto home = newHome();
        QVERIFY2(home->start(), qPrintable(home->log()));
        auto cli = command(*home);
        QCOMPARE(cli->run({u"history"_s, u"--window"_s}, 30000), 0);
        const auto shown = [] {
            QProcess xdotool;
            xdotool.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^All Uploads$"_s});
            xdotool.waitForFinished(10000);
            return !xdotool.readAllStandardOutput().trimmed().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
        QCOMPARE(cli->run({u"history"_s, u"--window"_s, u"--json"_s}), 2);
        QCOMPARE(home->terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
