/*
 * Drives DesktopWorkspace against a real session bus and records what it asks for. Opening a URL
 * goes to a lambda that notes it, and a fake object on the bus collects the ShowItems calls. Each
 * reveal test starts a spy, calls reveal() and waits for revealed(), whose flag tells whether the
 * file manager took the request. The test without a file manager needs the bus name to be free, so
 * the other one gives it back when done.
 */
#include "platform/DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Stands in for the file manager on the session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Holds one entry per call, so one request for two files differs from two requests.
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

class WorkspaceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void revealWithoutFileManagerOpensFolder()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            u"org.freedesktop.FileManager1"_s));
        QList<QUrl> opened;
        DesktopWorkspace workspace(QDBusConnection::sessionBus(), [&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // The spy must exist before reveal(), or an early signal would be missed.
        QSignalSpy revealed(&workspace, &DesktopWorkspace::revealed);
        workspace.reveal({QUrl::fromLocalFile(m_folder.filePath(u"a b.txt"_s))});
        QVERIFY(revealed.wait(20000));
        QCOMPARE(revealed[0][0].toBool(), false);
        // The fallback opens the containing folder, not the file itself.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(m_folder.path())});
    }

    void revealAsksFileManager()
    {
        // A bus connection of its own, so the call really travels through the bus.
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-fm"_s);
        FakeFileManager manager;
        QVERIFY(service.registerObject(u"/org/freedesktop/FileManager1"_s, &manager,
                                       QDBusConnection::ExportAllSlots));
        // Free only on a bus that cannot start the installed one (scripts/test-env).
        QVERIFY2(service.registerService(u"org.freedesktop.FileManager1"_s),
                 "org.freedesktop.FileManager1 is taken on this session bus");

        QList<QUrl> opened;
        DesktopWorkspace workspace(QDBusConnection::sessionBus(), [&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        QSignalSpy revealed(&workspace, &DesktopWorkspace::revealed);
        workspace.reveal({QUrl::fromLocalFile(u"/tmp/a b ü.txt"_s), QUrl::fromLocalFile(u"/tmp/c"_s)});
        QVERIFY(revealed.wait(20000));
        QCOMPARE(revealed[0][0].toBool(), true);
        // Both files travel in one call, with the space sent as %20 and ü as its UTF-8 bytes
        // %C3%BC.
        QCOMPARE(manager.shown,
                 (QList<QStringList>{{u"file:///tmp/a%20b%20%C3%BC.txt"_s, u"file:///tmp/c"_s}}));
        QVERIFY(opened.isEmpty());
        service.unregisterService(u"org.freedesktop.FileManager1"_s);
        QDBusConnection::disconnectFromBus(u"fake-fm"_s);
    }

    void iconsNeverNull()
    {
        DesktopWorkspace workspace;
        QFile text(m_folder.filePath(u"notes.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello");
        text.close();
        // A file, a folder and a path that does not exist must each yield an icon.
        for (const QString& path : {text.fileName(), m_folder.path(), m_folder.filePath(u"missing.xyz"_s)})
            QVERIFY2(!workspace.icon(path).isNull(), qPrintable(path));
    }
};

QTEST_MAIN(WorkspaceTest)
#include "WorkspaceTest.moc"
