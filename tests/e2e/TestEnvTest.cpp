#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// scripts/test-env cleans up after itself: every run used to leave a PostgreSQL server
// and its folder behind.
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
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TMPDIR"_s, temporary.path());
        run.setProcessEnvironment(environment);
        // The environment must have come up: the command sees its own folder.
        run.start(script, {u"sh"_s, u"-c"_s, u"test -d \"$VELLOQ_ENV_ROOT\" && echo up"_s});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.readAllStandardOutput(), QByteArray("up\n"));

        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(processesUsing(temporary.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestEnvTest)
#include "TestEnvTest.moc"
