#include "app/ServiceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The per-user D-Bus activation file, next to the one a package installs.
class ServiceFileTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir home;

    QString installed() const { return home.path() + "/system/dbus-1/services/app.velloq.Velloq.service"; }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_DATA_DIRS", (home.path() + "/system").toUtf8());
    }

    // The package's file (integration/app.velloq.Velloq.service.in) names /usr/bin/velloq.
    void perUserFileOnlyWhereTheInstalledOneDiffers_data()
    {
        QTest::addColumn<bool>("packageInstalled");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("perUser");
        QTest::newRow("nothing installed") << false << QStringLiteral("/usr/bin/velloq") << true;
        QTest::newRow("installed, same program") << true << QStringLiteral("/usr/bin/velloq") << false;
        QTest::newRow("installed, a build elsewhere") << true << QStringLiteral("/home/dev/b/velloq") << true;
    }

    void perUserFileOnlyWhereTheInstalledOneDiffers()
    {
        QFETCH(bool, packageInstalled);
        QFETCH(QString, program);
        QFETCH(bool, perUser);
        if (packageInstalled) {
            const QString source = QFINDTESTDATA("../../integration/app.velloq.Velloq.service.in");
            QVERIFY(!source.isEmpty());
            QDir().mkpath(QFileInfo(installed()).absolutePath());
            QFile file(installed());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(read(source).replace("@VELLOQ_EXEC@", "/usr/bin/velloq"));
        }
        // An earlier build wrote its own file, which would shadow the installed one.
        QVERIFY(ServiceFile::install(QStringLiteral("/tmp/old build/velloq")));
        QVERIFY(read(ServiceFile::path()).contains("Exec='/tmp/old build/velloq' --dbus-activated"));

        QString error;
        QVERIFY2(ServiceFile::install(program, &error), qPrintable(error));
        QCOMPARE(QFile::exists(ServiceFile::path()), perUser);
        if (perUser)
            QCOMPARE(read(ServiceFile::path()), ServiceFile::contents(program).toUtf8());
    }
};

QTEST_GUILESS_MAIN(ServiceFileTest)
#include "ServiceFileTest.moc"
