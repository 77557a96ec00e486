/*
 * Drives FinderShortcut through a whole key press, from the grabbed key over the synthetic Ctrl+C
 * to the file URL handed to its callback, with in-memory fakes for the key, pasteboard, alerts and
 * clock. init() gives each test a new key and shortcut, a filled clipboard and cleared settings; a
 * test then sets fields on hotKey before it calls start() and press(). A read runs asynchronously:
 * press() begins it, and the event loop must turn until readingSelection() is false. Results are
 * then read from selected, alerts.shown, pasteboard and the counters in hotKey.
 */
#include "services/FinderShortcut.h"
#include "platform/MemoryPasteboard.h"
#include "services/Preferences.h"
#include "support/MemoryHotKey.h"
#include "support/RecordingAlerts.h"
#include "support/TestClock.h"

#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Expected wording, compared in full. readingTheSelection() also sorts failures by how these texts
// begin, so a changed opening needs a change there.
const QString selectOne = u"Select one file in the file manager."_s;
const QString couldNotRead =
    u"Could not read the file manager’s selection. Select one file or drop it on the Velloq icon."_s;
const QString notInThisSession = u"Velloq cannot read the file manager’s selection in this session. Use Copy "
                                 u"Share Link in the file manager, or drop a file on the Velloq icon."_s;

const QUrl fileA = QUrl(u"file:///home/user/a%20b%20%C3%BC.txt"_s);
const QUrl fileB = QUrl(u"file:///home/user/b.txt"_s);

// What the user had copied before pressing the key: several types, one of them binary.
QList<PasteboardItem> usersClipboard()
{
    PasteboardItem item;
    item.setData(u"text/plain"_s, "draft"_ba);
    item.setData(u"text/html"_s, "<b>draft</b>"_ba);
    // The length is given because the data ends in two zero bytes; measured as a C string it would
    // stop after 8 of the 10.
    item.setData(u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0", 10));
    return {item};
}

using FileManager = std::function<void(MemoryPasteboard&)>;

FileManager copies(const QList<QUrl>& urls)
{
    return [urls](MemoryPasteboard& pasteboard) { pasteboard.writeFileUrls(urls); };
}

} // namespace

// Lets QTest carry the function type in a data column and QFETCH take it out again. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FileManager)

class FinderShortcutTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config;
    TestClock clock;

    std::unique_ptr<MemoryHotKey> hotKey;
    MemoryPasteboard pasteboard;
    RecordingAlerts alerts;
    QList<QUrl> selected;
    std::unique_ptr<FinderShortcut> shortcut;

    // The flag has to be set before start(), which takes the key at once only if a file manager is
    // already active. A QVERIFY that fails in here marks the test as failed but returns only from
    // this helper.
    void startWithFileManagerActive()
    {
        hotKey->fileManagerActive = true;
        shortcut->start();
        QVERIFY(hotKey->isGrabbed());
    }

    void pressAndFinish()
    {
        hotKey->press();
        QTRY_VERIFY(!shortcut->readingSelection());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // QSettings finds its user folder through this variable, so it must be set before the
        // first settings access, or the tests would work on the real user's file.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        Clock::setSystem(&clock);
    }

    void cleanupTestCase() { Clock::setSystem(nullptr); }

    void init()
    {
        // The temporary QSettings writes the cleared file when it is destroyed at the end of the
        // statement, so a setting changed by one test is gone in the next.
        QSettings(config.filePath(u"Velloq/Velloq.conf"_s), QSettings::IniFormat).clear();
        hotKey = std::make_unique<MemoryHotKey>();
        pasteboard = MemoryPasteboard();
        pasteboard.writeItems(usersClipboard());
        alerts.shown.clear();
        selected.clear();
        shortcut = std::make_unique<FinderShortcut>(*hotKey, pasteboard, alerts,
                                                    [this](const QUrl& item) { selected.append(item); });
    }

    void cleanup()
    {
        // The shortcut was built on the key object, so it has to go first.
        shortcut.reset();
        hotKey.reset();
    }

    // The key is only taken while a file manager is active and the setting allows it;
    // a changed setting counts from the next window switch.
    void keyTakenOnlyWhileAllowed()
    {
        QTest::ignoreMessage(QtInfoMsg, "Registered Shift+Ctrl+L while the file manager is active");
        startWithFileManagerActive();
        hotKey->activate(false);
        QVERIFY(!hotKey->isGrabbed());
        hotKey->activate(true);
        QVERIFY(hotKey->isGrabbed());

        Preferences::setHandlesFinderShortcutDirectly(false);
        QVERIFY(hotKey->isGrabbed());
        hotKey->activate(true);
        QVERIFY(!hotKey->isGrabbed());
        hotKey->activate(false);
        hotKey->activate(true);
        QVERIFY(!hotKey->isGrabbed());

        Preferences::setHandlesFinderShortcutDirectly(true);
        hotKey->activate(true);
        QVERIFY(hotKey->isGrabbed());

        shortcut->stop();
        QVERIFY(!hotKey->isGrabbed());
        QVERIFY(!hotKey->started);
        hotKey->activate(true);
        QVERIFY(!hotKey->isGrabbed());
    }

    void keyHeldElsewhereIsRetriedAtTheNextSwitch()
    {
        // A non-zero answer makes the grab fail, and the number goes into the log. grabs counts
        // attempts, failed ones too: one from start() and one from the window switch make 2.
        hotKey->grabAnswer = 10;
        hotKey->fileManagerActive = true;
        QTest::ignoreMessage(QtCriticalMsg, "Could not register Finder shortcut: 10");
        shortcut->start();
        QVERIFY(!hotKey->isGrabbed());

        hotKey->grabAnswer = 0;
        hotKey->activate(true);
        QVERIFY(hotKey->isGrabbed());
        QCOMPARE(hotKey->grabs, 2);
    }

    void sessionWithoutTheShortcut()
    {
        hotKey->refusal = u"the desktop session uses Wayland, whose windows Velloq cannot see"_s;
        hotKey->fileManagerActive = true;
        QTest::ignoreMessage(QtCriticalMsg,
                             "Could not install Finder shortcut handler: the desktop session uses "
                             "Wayland, whose windows Velloq cannot see");
        shortcut->start();
        QCOMPARE(hotKey->grabs, 0);

        // The desktop's own shortcut gets the same answer as the alert.
        QCOMPARE(QCoro::waitFor(shortcut->shareSelection()), notInThisSession);
        QCOMPARE(alerts.shown, QStringList{notInThisSession});
        QCOMPARE(hotKey->copies, 0);
    }

    void readingTheSelection_data()
    {
        QTest::addColumn<FileManager>("fileManager");
        QTest::addColumn<bool>("canSynthesise");
        QTest::addColumn<QList<QUrl>>("expectedSelected");
        QTest::addColumn<QString>("expectedAlert");

        // Each row pairs what lands on the pasteboard with the outcome: exactly one file URL is
        // passed on, two URLs or plain text ask for a single file, and no change at all or no way
        // to send keys counts as a failed read.
        QTest::newRow("one file") << copies({fileA}) << true << QList<QUrl>{fileA} << QString();
        QTest::newRow("two files") << copies({fileA, fileB}) << true << QList<QUrl>{} << selectOne;
        QTest::newRow("copied a path as text")
            << FileManager([](MemoryPasteboard& pasteboard) { pasteboard.setString(u"/home/user/b.txt"_s); })
            << true << QList<QUrl>{} << selectOne;
        // A file manager with nothing selected copies nothing at all.
        QTest::newRow("no answer") << FileManager() << true << QList<QUrl>{} << couldNotRead;
        QTest::newRow("no synthetic keys") << copies({fileA}) << false << QList<QUrl>{} << notInThisSession;
        // Where the tray takes no drops, the way out named is the menu's file dialog.
        QTest::newRow("no answer, no drops")
            << FileManager() << true << QList<QUrl>{}
            << u"Could not read the file manager’s selection. Select one file, or choose Share File… in the "
               u"Velloq menu."_s;
        QTest::newRow("no synthetic keys, no drops")
            << copies({fileA}) << false << QList<QUrl>{}
            << u"Velloq cannot read the file manager’s selection in this session. Use Copy Share Link in the "
               u"file manager, or Share File… in the Velloq menu."_s;
    }

    // Whatever the file manager copied, the user's clipboard is back before anything else
    // happens (and was never touched when nothing was copied).
    void readingTheSelection()
    {
        QFETCH(FileManager, fileManager);
        QFETCH(bool, canSynthesise);
        QFETCH(QList<QUrl>, expectedSelected);
        QFETCH(QString, expectedAlert);
        hotKey->canSynthesise = canSynthesise;
        // An empty function must not be called, so for the rows without an answer onCopy stays
        // unset and the pasteboard does not change.
        if (fileManager)
            hotKey->onCopy = [&] { fileManager(pasteboard); };
        const bool failedRead =
            expectedAlert.startsWith(u"Could not"_s) || expectedAlert.startsWith(u"Velloq cannot"_s);
        // The row's name steers the test: tags ending in "no drops" turn the drop target off, so
        // renaming such a row changes what it checks.
        shortcut->setTakesDrops(!QByteArray(QTest::currentDataTag()).endsWith("no drops"));
        startWithFileManagerActive();

        // Only a read that failed is an error; a selection of the wrong size is the user's to mend.
        if (failedRead)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Could not read Finder selection: "_s));
        const qint64 started = clock.now();
        pressAndFinish();

        QCOMPARE(selected, expectedSelected);
        QCOMPARE(alerts.shown, expectedAlert.isEmpty() ? QStringList() : QStringList{expectedAlert});
        QCOMPARE(pasteboard.items(), usersClipboard());
        // Only the rows that waited for an answer in vain must have used up copyWait; where no
        // keys can be sent there is nothing to wait for.
        if (expectedAlert.startsWith(u"Could not"_s))
            QVERIFY(clock.now() - started >= FinderShortcut::copyWait.count());
    }

    void copyWaitsForHeldKeys_data()
    {
        QTest::addColumn<int>("heldPolls");
        QTest::addColumn<int>("heldAtCopy");
        QTest::newRow("released after a moment") << 5 << 0;
        // Never released: Velloq goes on after the bound rather than hang.
        QTest::newRow("held on and on") << 1000000 << -2;
    }

    void copyWaitsForHeldKeys()
    {
        QFETCH(int, heldPolls);
        QFETCH(int, heldAtCopy);
        hotKey->heldPolls = heldPolls;
        hotKey->onCopy = [&] { pasteboard.writeFileUrls({fileA}); };
        startWithFileManagerActive();
        const qint64 started = clock.now();
        pressAndFinish();

        QCOMPARE(hotKey->copies, 1);
        if (heldAtCopy >= 0) {
            QCOMPARE(hotKey->heldAtCopy, heldAtCopy);
        } else {
            QVERIFY(hotKey->heldAtCopy > 0);
            // The elapsed time must be at least keyReleaseWait and less than 100 above it: giving
            // up early would send Ctrl+C too soon, and a longer time would mean that the bound was
            // not kept.
            QVERIFY(clock.now() - started >= FinderShortcut::keyReleaseWait.count());
            QVERIFY(clock.now() - started < FinderShortcut::keyReleaseWait.count() + 100);
        }
        QCOMPARE(selected, QList<QUrl>{fileA});
    }

    void onePressAtATime()
    {
        // Three held polls keep the first read busy, so the two further presses and the command
        // below arrive while it runs. Four requests then make one copy and one selected file.
        hotKey->heldPolls = 3;
        hotKey->onCopy = [&] { pasteboard.writeFileUrls({fileA}); };
        startWithFileManagerActive();
        hotKey->press();
        QVERIFY(shortcut->readingSelection());
        hotKey->press();
        hotKey->press();
        // The command line's request while a read runs is answered by that read.
        QCOMPARE(QCoro::waitFor(shortcut->shareSelection()), QString());
        QTRY_VERIFY(!shortcut->readingSelection());
        QCOMPARE(hotKey->copies, 1);
        QCOMPARE(selected, QList<QUrl>{fileA});

        // Once done, the next press reads again.
        pressAndFinish();
        QCOMPARE(hotKey->copies, 2);
    }

    // Pressed again just after the first release (a double tap): Ctrl+C waits for the
    // second release, or the second press's Shift would turn it into Shift+Ctrl+C.
    void copyWaitsOutAQuickSecondPress()
    {
        hotKey->heldPolls = 2;
        int polls = 0;
        bool pressedAgain = false;
        hotKey->whileHeld = [&] {
            // The first press is held for 2 polls, so by the fourth the keys have been up; raising
            // heldPolls to 2 again plays the second press. A copy sent as soon as the keys were up
            // would come too early, with pressedAgain still false.
            if (++polls == 4) {
                hotKey->heldPolls = 2;
                pressedAgain = true;
            }
        };
        bool copiedAfterSecondPress = false;
        hotKey->onCopy = [&] {
            copiedAfterSecondPress = pressedAgain;
            pasteboard.writeFileUrls({fileA});
        };
        startWithFileManagerActive();
        pressAndFinish();
        QCOMPARE(hotKey->copies, 1);
        QVERIFY(copiedAfterSecondPress);
        QCOMPARE(hotKey->heldAtCopy, 0);
        QCOMPARE(selected, QList<QUrl>{fileA});
    }

    // Another window became active between the key and its handling: Ctrl+C must not
    // reach that window (a terminal would stop its program).
    void noCopyOutsideAFileManager()
    {
        hotKey->onCopy = [&] { pasteboard.writeFileUrls({fileA}); };
        startWithFileManagerActive();
        // The field is set directly instead of through activate(false), which would release the
        // key: the press must still arrive and find no file manager.
        hotKey->fileManagerActive = false;
        pressAndFinish();
        QCOMPARE(hotKey->copies, 0);
        QVERIFY(alerts.shown.isEmpty());

        // The command line says why nothing happened.
        QCOMPARE(QCoro::waitFor(shortcut->shareSelection()), selectOne);
        QCOMPARE(alerts.shown, QStringList{selectOne});
        QCOMPARE(hotKey->copies, 0);
    }

    // A switch to another window while the keys are still held: no Ctrl+C goes out.
    void noCopyAfterASwitchWhileKeysAreHeld()
    {
        hotKey->heldPolls = 3;
        hotKey->onCopy = [&] { pasteboard.writeFileUrls({fileA}); };
        startWithFileManagerActive();
        hotKey->whileHeld = [&] {
            // Counting down from 3, the switch comes at the last held poll, so a check made only
            // when the key was pressed would miss it.
            if (hotKey->heldPolls == 1)
                hotKey->fileManagerActive = false;
        };
        pressAndFinish();
        QCOMPARE(hotKey->copies, 0);
        QVERIFY(selected.isEmpty());
        QCOMPARE(pasteboard.items(), usersClipboard());
        // Unlike a press that finds no file manager at the outset, a read that loses it on the way
        // does alert the user.
        QCOMPARE(alerts.shown, QStringList{selectOne});
    }

    // The desktop's own shortcut works whatever the setting says.
    void commandReadsWithDirectHandlingOff()
    {
        Preferences::setHandlesFinderShortcutDirectly(false);
        hotKey->fileManagerActive = true;
        hotKey->onCopy = [&] { pasteboard.writeFileUrls({fileB}); };
        shortcut->start();
        QVERIFY(!hotKey->isGrabbed());
        QCOMPARE(QCoro::waitFor(shortcut->shareSelection()), QString());
        QCOMPARE(selected, QList<QUrl>{fileB});
        QCOMPARE(pasteboard.items(), usersClipboard());
    }

    void stopEndsAReadInProgress()
    {
        hotKey->heldPolls = 1000000;
        startWithFileManagerActive();
        hotKey->press();
        QVERIFY(shortcut->readingSelection());
        shortcut->stop();
        // Checked without turning the event loop: stop() must have ended the read by the time it
        // returns, with neither a copy nor an alert.
        QVERIFY(!shortcut->readingSelection());
        QCOMPARE(hotKey->copies, 0);
        QVERIFY(alerts.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(FinderShortcutTest)
#include "FinderShortcutTest.moc"
