/*
 * Checks where Notifier sends its notices and what a click on one does. Once start() has been
 * answered, posts go to the notification center if it is available; before the answer, or after a
 * refusal, they go to the banner. The first three tests use recording fakes, while the last two
 * talk to a running dunst over the session bus, so they need dunstctl and, for one of them,
 * dbus-monitor. Answers, displays and clicks take effect asynchronously, which is why the tests
 * poll with the QTRY macros before they look at a result.
 */
#include "services/Notifier.h"
#include "platform/DesktopWorkspace.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Blocks for up to 20 seconds and returns what the tool printed. If nothing was printed, history()
// comes out as an empty list and displayed() as 0.
QByteArray dunstctl(const QStringList& arguments)
{
    QProcess tool;
    tool.start(u"dunstctl"_s, arguments);
    tool.waitForFinished(20000);
    return tool.readAllStandardOutput();
}

// What dunst shows in its history, newest first: summary, body and category per entry.
QList<QJsonObject> history()
{
    QList<QJsonObject> entries;
    const QJsonArray data =
        QJsonDocument::fromJson(dunstctl({u"history"_s})).object().value(u"data"_s).toArray();
    for (const QJsonValue& entry : data.at(0).toArray())
        entries.append(entry.toObject());
    return entries;
}

// dunst wraps each value in an object of its own, so the text is read from the member "data"
// inside the named one. Going through QVariant also turns numbers into text; a missing name gives
// an empty string.
QString field(const QJsonObject& entry, const QString& name)
{
    return entry.value(name).toObject().value(u"data"_s).toVariant().toString();
}

int displayed()
{
    return dunstctl({u"count"_s, u"displayed"_s}).trimmed().toInt();
}

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Stands in for the file manager on the session bus.
class RecordingFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;

public slots:
    // Qt exports the slot under its own name and parameter types, and the interface name comes
    // from the class info, so all of them must stay as callers on the bus expect. The second
    // parameter is part of the signature though unused.
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

class NotifierTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void fallbackSymbols_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("success") << false << u"checkmark.circle.fill"_s;
        QTest::newRow("failure") << true << u"exclamationmark.triangle.fill"_s;
    }

    void fallbackSymbols()
    {
        QFETCH(bool, failure);
        QFETCH(QString, symbol);
        RecordingNotificationCenter center;
        center.answer = {false, u"no notification server on the session bus"_s};
        RecordingBanner banner;
        RecordingWorkspace workspace;
        Notifier notifier(center, banner, workspace);

        // Before the first answer, and after a negative one, the notice stands in.
        notifier.post(u"Sent"_s, u"first"_s, {}, failure);
        // Made before start() so that the signal cannot be missed. allowed() is false after this
        // answer just as without one, so only the signal tells that it came.
        QSignalSpy answered(&notifier, &Notifier::answered);
        QTest::ignoreMessage(QtInfoMsg,
                             "Notifications unavailable: no notification server on the session bus");
        notifier.start();
        QTRY_COMPARE(answered.size(), 1);
        QVERIFY(!notifier.allowed());
        notifier.post(u"Sent"_s, u"second"_s, {QUrl::fromLocalFile(m_folder.path())}, failure);

        // Both notices are here and none is in center.posted: the first was shown by the banner,
        // not kept back for the center.
        QCOMPARE(banner.shown, (QList<RecordingBanner::Notice>{{u"Sent"_s, u"first"_s, symbol},
                                                               {u"Sent"_s, u"second"_s, symbol}}));
        QVERIFY(center.posted.isEmpty());
    }

    void permissionAskedAtEveryStart()
    {
        RecordingNotificationCenter center;
        RecordingBanner banner;
        RecordingWorkspace workspace;
        Notifier notifier(center, banner, workspace);
        QSignalSpy answered(&notifier, &Notifier::answered);
        notifier.start();
        QTRY_VERIFY(notifier.allowed());
        center.answer = {false, u"gone"_s};
        QTest::ignoreMessage(QtInfoMsg, "Notifications unavailable: gone");
        notifier.start();
        QTRY_COMPARE(answered.size(), 2);
        QVERIFY(!notifier.allowed());
        QCOMPARE(center.asked, 2);
    }

    void clickRevealsFilesThatStillExist()
    {
        RecordingNotificationCenter center;
        RecordingBanner banner;
        RecordingWorkspace workspace;
        Notifier notifier(center, banner, workspace);
        notifier.start();
        QTRY_VERIFY(notifier.allowed());

        const QString kept = m_folder.filePath(u"kept.txt"_s);
        const QString gone = m_folder.filePath(u"gone.txt"_s);
        touch(kept);
        touch(gone);
        notifier.post(u"Received"_s, u"2 files"_s, {QUrl::fromLocalFile(gone), QUrl::fromLocalFile(kept)},
                      false);
        notifier.post(u"Received"_s, u"1 file"_s, {QUrl::fromLocalFile(gone)}, false);
        notifier.post(u"Received"_s, u"text"_s, {}, false);
        // Both paths are passed along when the notice is posted, as the files still exist; the
        // deletion below is noticed at the click.
        QCOMPARE(center.posted.at(0).reveal, (QStringList{gone, kept}));
        QCOMPARE(center.posted.at(2).reveal, QStringList());
        QVERIFY(QFile::remove(gone));

        // The clicks that must do nothing come first, so a single reveal after the last one shows
        // that they added none.
        center.click(1); // only deleted files: nothing
        center.click(2); // nothing to reveal
        center.click(0);
        QTRY_COMPARE(workspace.revealed.size(), 1);
        QCOMPARE(workspace.revealed.first(), QList<QUrl>{QUrl::fromLocalFile(kept)});
        QVERIFY(banner.shown.isEmpty());
    }

    // The real notification daemon of the test session.
    void dunstShowsTextsAndHints()
    {
        FreedesktopNotificationCenter center;
        const auto availability = QCoro::waitFor(center.availability());
        QVERIFY2(availability.available, qPrintable(availability.why));
        // Old notices are closed before counting, for closing moves them into the history; the two
        // posted below then give a displayed() of 2 and a history of earlier + 2.
        dunstctl({u"close-all"_s});
        const qsizetype earlier = history().size();

        // The bus as the daemon sees it, to read the hints dunst does not keep.
        QProcess monitor;
        monitor.start(u"dbus-monitor"_s,
                      {u"--session"_s,
                       u"type='method_call',interface='org.freedesktop.Notifications',member='Notify'"_s});
        QVERIFY(monitor.waitForStarted());
        QTest::qWait(300); // dbus-monitor subscribes after it starts

        RecordingBanner banner;
        RecordingWorkspace workspace;
        Notifier notifier(center, banner, workspace);
        QSignalSpy answered(&notifier, &Notifier::answered);
        notifier.start();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        QVERIFY(notifier.allowed());
        notifier.post(u"Sent to b@example.com"_s, u"a <b> & c.txt"_s, {}, false);
        notifier.post(u"Could not send"_s, u"The contact is offline."_s, {}, true);
        // Both must be on screen before the monitor is killed, or its record could lack a call.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 2, 10000);
        monitor.kill();
        QVERIFY(monitor.waitForFinished(5000));
        // Closing moves both into the history, newest first, so entries[1] is the first post and
        // entries[0] the second.
        dunstctl({u"close-all"_s});

        const QList<QJsonObject> entries = history();
        QCOMPARE(entries.size(), earlier + 2);
        QCOMPARE(field(entries[1], u"summary"_s), u"Sent to b@example.com"_s);
        // dunst reads markup: the file name's < > & must arrive escaped, not as tags.
        QCOMPARE(field(entries[1], u"body"_s), u"a &lt;b&gt; &amp; c.txt"_s);
        QCOMPARE(field(entries[1], u"appname"_s), u"Velloq"_s);
        QCOMPARE(field(entries[1], u"category"_s), u"transfer.complete"_s);
        QCOMPARE(field(entries[0], u"summary"_s), u"Could not send"_s);
        QCOMPARE(field(entries[0], u"category"_s), u"transfer.error"_s);

        const QString traffic = QString::fromUtf8(monitor.readAllStandardOutput());
        // Cuts the log at each call header and keeps the pieces that mention Notify, one per post
        // in sending order. Text before the first header falls away.
        const QStringList calls = traffic.split(u"method call"_s, Qt::SkipEmptyParts).filter(u"Notify"_s);
        QCOMPARE(calls.size(), 2);
        QVERIFY2(calls[0].contains(u"a &lt;b&gt; &amp; c.txt"_s), qPrintable(calls[0]));
        // A success names a sound and a failure suppresses it; neither call carries both hints.
        // dbus-monitor may break the pair over several lines, hence the optional white space
        // between key and value.
        QVERIFY(calls[0].contains(
            QRegularExpression(u"\"sound-name\"\\s*variant\\s*string \"message-new-instant\""_s)));
        QVERIFY(!calls[0].contains(u"suppress-sound"_s));
        QVERIFY(calls[1].contains(QRegularExpression(u"\"suppress-sound\"\\s*variant\\s*boolean true"_s)));
        QVERIFY(!calls[1].contains(u"sound-name"_s));
        QVERIFY(banner.shown.isEmpty());
    }

    void clickInDunstRevealsFiles()
    {
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-fm"_s);
        RecordingFileManager manager;
        // The object is registered before the name is taken, so whoever finds the name also finds
        // the object.
        QVERIFY(service.registerObject(u"/org/freedesktop/FileManager1"_s, &manager,
                                       QDBusConnection::ExportAllSlots));
        // Free only on a bus that cannot start the installed one (scripts/test-env).
        QVERIFY2(service.registerService(u"org.freedesktop.FileManager1"_s),
                 "org.freedesktop.FileManager1 is taken on this session bus");

        FreedesktopNotificationCenter center;
        RecordingBanner banner;
        DesktopWorkspace workspace;
        Notifier notifier(center, banner, workspace);
        QSignalSpy answered(&notifier, &Notifier::answered);
        notifier.start();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        dunstctl({u"close-all"_s});

        // The spaces and the ü must reach the file manager percent-encoded, as a%20b%20%C3%BC.txt;
        // the comparison at the end uses the fully encoded URL.
        const QString kept = m_folder.filePath(u"a b ü.txt"_s);
        const QString gone = m_folder.filePath(u"gone.txt"_s);
        touch(kept);
        touch(gone);
        notifier.post(u"Received 2 files"_s, u"Click to show in the file manager."_s,
                      {QUrl::fromLocalFile(kept), QUrl::fromLocalFile(gone)}, false);
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
        // Deleted while the notice is on screen, so the click has to leave it out and pass one URL
        // only.
        QVERIFY(QFile::remove(gone));
        dunstctl({u"action"_s, u"0"_s});

        // The event loop has to turn here, since ShowItems is delivered in this same process.
        QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, 10000);
        QCOMPARE(manager.shown.first(), QStringList{QUrl::fromLocalFile(kept).toString(QUrl::FullyEncoded)});
        service.unregisterService(u"org.freedesktop.FileManager1"_s);
        QDBusConnection::disconnectFromBus(u"fake-fm"_s);
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "NotifierTest.moc"
