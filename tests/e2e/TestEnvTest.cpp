#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// scripts/test-env cleans up after itself: every run used to leave a PostgreSQL server
// and its folder behind, and a crashed test its servers. Its session bus starts nothing
// installed on the machine: an installed file manager or thumbnailer would take the names
// the tests serve themselves.
class TestEnvTest : public QObject
{
    Q_OBJECT
private:
    // Processes whose command line or environment mention `path`.
    static QStringList processesUsing(const QString& path)
    {
        QStringList found;
        const QByteArray needle = path.toUtf8();
        QDirIterator it(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString folder = it.next();
            bool isPid = false;
            it.fileName().toInt(&isPid);
            if (!isPid)
                continue;
            for (const char* file : {"/cmdline", "/environ"}) {
                QFile text(folder + QLatin1String(file));
                if (text.open(QIODevice::ReadOnly) && text.readAll().contains(needle)) {
                    found.append(it.fileName());
                    break;
                }
            }
        }
        return found;
    }

private slots:
    void leavesNoProcessAndNoFolder()
    {
        const QString script = qEnvironmentVariable("VELLOQ_SOURCE_DIR") + u"/scripts/test-env"_s;
        if (!QFile::exists(script))
            QSKIP("VELLOQ_SOURCE_DIR names the source tree");
        QTemporaryDir temporary;
        // Like /tmp: PostgreSQL runs as its own user and must reach its folder.
        QFile::setPermissions(temporary.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                    QFile::ExeOther);
        // A file manager installed on the machine, activatable on an ordinary session bus.
        QTemporaryDir system;
        const QString installed = system.filePath(u"dbus-1/services"_s);
        QVERIFY(QDir().mkpath(installed));
        QFile service(installed + u"/org.freedesktop.FileManager1.service"_s);
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/sleep 600\n");
        service.close();

        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TMPDIR"_s, temporary.path());
        environment.insert(u"XDG_DATA_DIRS"_s, system.path());
        run.setProcessEnvironment(environment);
        // The environment must have come up (the command sees its own folder); a process
        // the command leaves behind, detached as a crashed test's child would be, must go.
        const QString command = uR"(test -d "$VELLOQ_ENV_ROOT" && echo up
            (setsid sleep 600 >/dev/null 2>&1 &)
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames)"_s;
        run.start(script, {u"sh"_s, u"-c"_s, command});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        const QByteArray output = run.readAllStandardOutput();
        QVERIFY2(output.startsWith("up\n"), output.constData());
        QVERIFY2(output.contains("\"org.freedesktop.DBus\""), output.constData());
        QVERIFY2(!output.contains("FileManager1"), output.constData());

        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(processesUsing(temporary.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestEnvTest)
#include "TestEnvTest.moc"
