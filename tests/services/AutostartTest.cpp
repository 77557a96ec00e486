// Starting at login through the XDG autostart entry, as the desktop's session reads it.
#include "services/Autostart.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The space in the path makes the Exec check meaningful: a desktop entry splits Exec at spaces, so
// without the quotes the session would look for a program called "/opt/Velloq".
const QString program = u"/opt/Velloq Builds/velloq"_s;

// A missing file and an empty one both give an empty array, so absence itself is checked with
// QFile::exists().
QByteArray contents()
{
    QFile file(Autostart::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder is made first because QFile does not create parent folders. A failed QVERIFY here
// leaves just this helper, and the calling test runs on.
void put(const QByteArray& content)
{
    QDir().mkpath(QFileInfo(Autostart::path()).absolutePath());
    QFile file(Autostart::path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class AutostartTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    // The variable is set before init() makes the first QSettings, so both the entry and the
    // stored settings land in the temporary folder and not in the user's own configuration.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QCOMPARE(Autostart::path(), m_config.filePath(u"autostart/velloq.desktop"_s));
    }

    void init()
    {
        QFile::remove(Autostart::path());
        // The flag goes together with the file; otherwise a flag left by one test or data row
        // would decide what firstRun() does in the next.
        QSettings(u"Velloq"_s, u"Velloq"_s).remove(QLatin1String(Autostart::offeredKey));
    }

    // The first launch turns it on once; a user's later "off" is not undone by the next launch.
    void firstRunTurnsItOnOnce()
    {
        QVERIFY(!Autostart::isEnabled());
        Autostart::firstRun(program);
        QVERIFY(Autostart::isEnabled());
        const QByteArray written = contents();
        // The header has to be the very first line. The newlines around the keys below anchor each
        // match to a whole line.
        QVERIFY(written.startsWith("[Desktop Entry]\n"));
        QVERIFY(written.contains("\nType=Application\n"));
        QVERIFY(written.contains("\nExec=\"/opt/Velloq Builds/velloq\"\n"));
        QVERIFY(written.contains("\nHidden=false\n"));

        // An entry that still reads as it was written is deleted when switched off, unlike the
        // edited ones below, which stay with Hidden=true.
        QVERIFY(Autostart::setEnabled(false, program));
        QVERIFY(!QFile::exists(Autostart::path()));
        Autostart::firstRun(program);
        QVERIFY(!Autostart::isEnabled());
        QVERIFY(Autostart::setEnabled(true, program));
        QCOMPARE(contents(), written);
    }

    // An entry the desktop's session settings changed keeps those changes: it is switched by
    // its keys, never replaced or removed.
    void entryChangedByTheDesktop_data()
    {
        // afterOff is what follows from afterOn, not from entry, because the test switches on and
        // then off on the same file.
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("afterOn");
        QTest::addColumn<QByteArray>("afterOff");
        // This Exec differs from the one `program` would give, so an entry written anew would not
        // match.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Velloq\nExec=velloq --quiet\n";
        QTest::newRow("hidden") << head + "Hidden=true\n"
                                << false << head + "Hidden=false\n"
                                << head + "Hidden=true\n";
        // Switching on turns the GNOME key to true and appends Hidden=false. Switching off then
        // changes Hidden alone, which is why the GNOME key is still true in the last column.
        QTest::newRow("disabled the GNOME way")
            << head + "X-GNOME-Autostart-enabled=false\n"
            << false << head + "X-GNOME-Autostart-enabled=true\nHidden=false\n"
            << head + "X-GNOME-Autostart-enabled=true\nHidden=true\n";
        QTest::newRow("edited, enabled") << head + "X-GNOME-Autostart-Delay=5\n"
                                         << true << head + "X-GNOME-Autostart-Delay=5\nHidden=false\n"
                                         << head + "X-GNOME-Autostart-Delay=5\nHidden=true\n";
        QTest::newRow("other groups stay")
            << head + "Hidden=true\n\n[Desktop Action x]\nHidden=true\n"
            << false << head + "Hidden=false\n\n[Desktop Action x]\nHidden=true\n"
            << head + "Hidden=true\n\n[Desktop Action x]\nHidden=true\n";
    }

    void entryChangedByTheDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, afterOn);
        QFETCH(QByteArray, afterOff);
        put(entry);
        QCOMPARE(Autostart::isEnabled(), enabled);
        // A first launch of this build on a desktop that already has an entry leaves it be.
        if (!enabled) {
            QSettings(u"Velloq"_s, u"Velloq"_s).setValue(QLatin1String(Autostart::offeredKey), true);
            Autostart::firstRun(program);
            QCOMPARE(contents(), entry);
        }
        QVERIFY(Autostart::setEnabled(true, program));
        QCOMPARE(contents(), afterOn);
        QVERIFY(Autostart::isEnabled());
        QVERIFY(Autostart::setEnabled(false, program));
        QCOMPARE(contents(), afterOff);
        QVERIFY(!Autostart::isEnabled());
    }

    void unwritableFolderIsReported()
    {
        // A folder of that name would stop the blocker from being opened. rmdir() takes empty
        // folders only, which holds because init() has just removed the entry.
        QDir(m_config.path()).rmdir(u"autostart"_s);
        // A file where the folder should be.
        QFile blocker(m_config.filePath(u"autostart"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString why;
        QVERIFY(!Autostart::setEnabled(true, program, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!Autostart::isEnabled());
        QFile::remove(blocker.fileName());
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "AutostartTest.moc"
