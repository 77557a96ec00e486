// The real velloq binary in the test session: tray, single instance, quitting.
#include "support/AppProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QString busName = QStringLiteral("app.velloq.Velloq");

QString output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Mapped windows of the process, as X window ids.
QStringList visibleWindows(qint64 pid)
{
    return output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split('\n', Qt::SkipEmptyParts);
}

// Mapped settings windows of the process; the title is the selected tab's.
QStringList settingsWindows(qint64 pid)
{
    return output("xdotool",
                  {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "^General$"})
        .split('\n', Qt::SkipEmptyParts);
}

QRect geometry(const QString& window)
{
    const QString info = output("xwininfo", {"-id", window});
    auto field = [&](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

bool nameHasOwner()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value();
}

// Polls `condition` until it holds or the bound passes; no timing is asserted.
template <typename Condition> bool eventually(Condition condition, int timeoutMs = 15000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

class AppTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELLOQ_BIN"))
            QSKIP("VELLOQ_BIN is not set");
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs scripts/test-env: an X server, a tray and xdotool");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void iconDocksInTheTray()
    {
        AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.log()));
        QStringList windows;
        QVERIFY(eventually([&] { return !(windows = visibleWindows(app.pid())).isEmpty(); }));
        QCOMPARE(windows.size(), 1);
        // Docked: the tray host reparented our icon, sized at least like its glyph.
        const QString tree = output("xwininfo", {"-tree", "-id", windows.first()});
        const QString parent = tree.section("Parent window id", 1).section('\n', 0, 0);
        QVERIFY2(!parent.isEmpty() && !parent.contains("root window"), qPrintable(tree));
        const QRect icon = geometry(windows.first());
        QVERIFY2(icon.width() >= 16 && icon.height() >= 16, qPrintable(tree));
        QVERIFY(nameHasOwner());
    }

    void secondLaunchReopensTheRunningApp()
    {
        AppProcess first;
        QVERIFY2(first.start(), qPrintable(first.log()));
        AppProcess second;
        QCOMPARE(second.run({}), 0);
        QVERIFY2(!second.log().contains("Velloq started"), qPrintable(second.log()));
        QVERIFY2(first.waitForLog("Reopen requested"), qPrintable(first.log()));
        QVERIFY(first.isRunning());
        // Reopening shows the settings window, on its General tab.
        QStringList settings;
        QVERIFY(eventually([&] { return !(settings = settingsWindows(first.pid())).isEmpty(); }));
        // The activated form of a launch is still a launch; it brings back the same window.
        AppProcess third;
        QCOMPARE(third.run({"--dbus-activated"}), 0);
        QVERIFY2(first.waitForLog("Reopen requested", 20000, 2), qPrintable(first.log()));
        QVERIFY(first.isRunning());
        QVERIFY(eventually([&] { return settingsWindows(first.pid()) == settings; }));
    }

    void signalEndsItThroughTermination_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalEndsItThroughTermination()
    {
        QFETCH(int, signal);
        AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.log()));
        ::kill(pid_t(app.pid()), signal);
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(app.log().contains("Application will terminate"), qPrintable(app.log()));
        // The name is free again, so the next launch becomes the instance.
        QVERIFY(eventually([] { return !nameHasOwner(); }));
    }

    void quitFromTheTrayMenu()
    {
        AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.log()));
        QStringList windows;
        QVERIFY(eventually([&] { return !(windows = visibleWindows(app.pid())).isEmpty(); }));
        const QRect icon = geometry(windows.first());
        output("xdotool", {"mousemove", QString::number(icon.center().x()),
                           QString::number(icon.center().y()), "click", "3"});
        QRect menu;
        QVERIFY(eventually([&] {
            for (const QString& window : visibleWindows(app.pid())) {
                if (window != windows.first())
                    menu = geometry(window);
            }
            return menu.isValid();
        }));
        // "Quit Velloq" is the menu's last row.
        output("xdotool", {"mousemove", QString::number(menu.center().x()),
                           QString::number(menu.bottom() - 10), "click", "1"});
        QVERIFY2(app.waitForExit(), qPrintable(app.log()));
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(app.log().contains("Application will terminate"), qPrintable(app.log()));
    }

    void serviceFileLetsTheBusStartTheApp()
    {
        AppProcess app;
        const QString path = app.dataHome() + "/dbus-1/services/app.velloq.Velloq.service";
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("[D-BUS Service]\nName=app.velloq.Velloq\nExec=/old/place/velloq\n");
        }
        QFile other(QFileInfo(path).absolutePath() + "/org.example.Other.service");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("mine");
        other.close();

        QVERIFY2(app.start(), qPrintable(app.log()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QString("[D-BUS Service]\nName=app.velloq.Velloq\nExec=%1 --dbus-activated\n")
                     .arg(qEnvironmentVariable("VELLOQ_BIN")));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("mine"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrHas");

        QTest::newRow("unknown command") << QStringList{"frobnicate"} << true << 2 << "unknown command";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 2 << "unknown option";
        QTest::newRow("help") << QStringList{"--help"} << true << 0 << "";
        QTest::newRow("no display") << QStringList{} << false << 1 << "no display";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withDisplay);
        QFETCH(int, status);
        QFETCH(QString, stderrHas);
        AppProcess app;
        if (!withDisplay) {
            app.environment().remove("DISPLAY");
            app.environment().remove("WAYLAND_DISPLAY");
            app.environment().remove("QT_QPA_PLATFORM");
        }
        QCOMPARE(app.run(arguments), status);
        QVERIFY2(app.log().contains(stderrHas), qPrintable(app.log()));
        QVERIFY(!app.log().contains("Velloq started"));
        if (arguments == QStringList{"--help"})
            QVERIFY(app.standardOutput().startsWith("Usage:"));
    }
};

QTEST_GUILESS_MAIN(AppTest)
#include "AppTest.moc"
