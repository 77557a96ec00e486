#include "support/AppProcess.h"
#include "support/ServerProcess.h"
#include "support/StandInWindow.h"
#include "support/WindowManager.h"
#include "support/Xdotool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString clipboardText()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s});
    xclip.waitForFinished(10000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace

// Shift+Ctrl+L and `velloq share --selection` as a new user meets them: the real app and
// service, a window manager and stand-in file manager windows under Xvfb.
class FinderShortcutE2ETest : public QObject
{
    Q_OBJECT
private:
    ServerProcess server;
    WindowManager windowManager;
    QTemporaryDir files;

    QString makeFile(const QString& name)
    {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(300 * 1024, 'v'));
        return file.fileName();
    }

    static QJsonArray history(AppProcess& home)
    {
        AppProcess cli;
        cli.environment() = home.environment();
        if (cli.run({u"history"_s, u"--json"_s}) != 0)
            return {};
        return QJsonDocument::fromJson(cli.standardOutput()).array();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELLOQ_BIN") || qEnvironmentVariableIsEmpty("VELLOQ_SERVER_BIN"))
            QSKIP("VELLOQ_BIN and VELLOQ_SERVER_BIN name the binaries under test");
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X server (run under scripts/test-env)");
        QVERIFY(server.start({u"--dev"_s}));
        QVERIFY(windowManager.start());
    }

    void selectedFileIsSharedFromTheFileManager()
    {
        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, server.baseUrl().toString());
        QVERIFY2(app.start(), qPrintable(app.log()));
        StandInWindow fileManager(u"Thunar"_s);
        StandInWindow editor(u"Mousepad"_s);
        QVERIFY(fileManager.start());
        QVERIFY(editor.start());

        const QString report = makeFile(u"report ü.pdf"_s);
        fileManager.select({report});
        QVERIFY(fileManager.activate());
        QVERIFY2(app.waitForLog(u"Registered Shift+Ctrl+L while the file manager is active"_s),
                 qPrintable(app.log()));
        QVERIFY(xdotool({u"key"_s, u"shift+ctrl+l"_s}));

        // The link replaces what the file manager copied, and the upload runs to its end.
        const QString links = server.baseUrl().toString() + u"/s/"_s;
        QTRY_VERIFY2_WITH_TIMEOUT(clipboardText().startsWith(links), qPrintable(app.log()), 20000);
        const QString link = clipboardText();
        QTRY_COMPARE_WITH_TIMEOUT(history(app).first().toObject().value(u"status"_s).toString(), u"ready"_s,
                                  60000);
        QCOMPARE(history(app).first().toObject().value(u"url"_s).toString(), link);

        // Elsewhere the key belongs to the active application.
        QVERIFY(editor.activate());
        QVERIFY(xdotool({u"key"_s, u"shift+ctrl+l"_s}));
        QVERIFY(editor.waitForLine(u"key Ctrl+Shift+L"_s));
        QCOMPARE(app.log().count(u"Finder shortcut received"_s), 1);
        QCOMPARE(history(app).size(), 1);

        // A desktop's own shortcut runs the command while the file manager is active.
        const QString notes = makeFile(u"notes.txt"_s);
        fileManager.select({notes});
        QVERIFY(fileManager.activate());
        AppProcess command;
        command.environment() = app.environment();
        QCOMPARE(command.run({u"share"_s, u"--selection"_s}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(history(app).size(), 2, 20000);
        QCOMPARE(QUrl(history(app).first().toObject().value(u"source"_s).toString()).toLocalFile(), notes);
        QTRY_VERIFY(clipboardText().startsWith(links) && clipboardText() != link);

        QCOMPARE(app.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(FinderShortcutE2ETest)
#include "FinderShortcutE2ETest.moc"
