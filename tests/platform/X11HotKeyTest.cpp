#include "platform/x11/X11HotKey.h"
#include "platform/ClipboardPasteboard.h"
#include "support/RecordingAlerts.h"
#include "services/FinderShortcut.h"
#include "services/Preferences.h"
#include "support/StandInWindow.h"
#include "support/WindowManager.h"
#include "support/Xdotool.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb_keysyms.h>

using namespace Qt::StringLiterals;

namespace {

// Both alert texts are compared in full, so a change of wording has to be made here too.
const QString selectOne = u"Select one file in the file manager."_s;
const QString couldNotRead =
    u"Could not read the file manager’s selection. Select one file or drop it on the Velloq icon."_s;

// Global because a Qt message handler is a plain function pointer and cannot capture a test's
// state.
QStringList messages;

void record(QtMsgType, const QMessageLogContext&, const QString& message)
{
    messages.append(message);
}

// Runs xclip while our event loop keeps answering selection requests: after a restore
// this process owns the clipboard.
QByteArray xclip(const QStringList& arguments)
{
    QProcess process;
    process.start(u"xclip"_s, QStringList{u"-selection"_s, u"clipboard"_s} + arguments);
    if (!process.waitForStarted())
        return "xclip did not start";
    // Gives xclip end of file on its standard input, so it cannot sit waiting for data.
    process.closeWriteChannel();
    QSignalSpy finished(&process, &QProcess::finished);
    // If the process has already ended, its signal came before the spy existed and waiting would
    // only run into the timeout.
    if (process.state() != QProcess::NotRunning && !finished.wait(20000))
        return "xclip did not finish";
    return process.readAllStandardOutput();
}

// Every type on the clipboard with its bytes, as another application reads them.
QMap<QString, QByteArray> clipboardContent()
{
    // These targets belong to the selection protocol, not to the content. A timestamp changes with
    // a new owner, so comparing it would fail even after a perfect restore.
    static const QStringList protocol{u"TARGETS"_s, u"MULTIPLE"_s, u"TIMESTAMP"_s, u"SAVE_TARGETS"_s};
    QMap<QString, QByteArray> content;
    for (const QString& type : QString::fromLatin1(xclip({u"-o"_s, u"-t"_s, u"TARGETS"_s})).split('\n')) {
        if (!type.isEmpty() && !protocol.contains(type))
            content.insert(type, xclip({u"-o"_s, u"-t"_s, type}));
    }
    return content;
}

// Another client holding Shift+Ctrl+L on the root window, for as long as it lives.
class ForeignGrab
{
public:
    ForeignGrab() : connection(xcb_connect(nullptr, nullptr))
    {
        // Passive grabs belong to a window, and the root window of the first screen sees the key
        // whichever window has the focus.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_l);
        // The checked request lets xcb_request_check() wait for the server's verdict, so granted
        // is settled when the constructor returns.
        const auto cookie =
            xcb_grab_key_checked(connection, false, root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, codes[0],
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        granted = error == nullptr;
        std::free(error);
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    // The X server drops a client's grabs when its connection closes, so no explicit ungrab is
    // needed.
    ~ForeignGrab() { xcb_disconnect(connection); }

    bool granted = false;

private:
    xcb_connection_t* connection;
};

} // namespace

// The shortcut against a real X server, window manager and clipboard, with stand-in
// file managers in their own processes; only the alerts and the upload are recorded.
class X11HotKeyTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    WindowManager windowManager;
    std::unique_ptr<StandInWindow> thunar;
    // A slow file manager whose class is spelled in lower case.
    std::unique_ptr<StandInWindow> nemo;
    // Not a file manager; owns the user's clipboard content.
    std::unique_ptr<StandInWindow> editor;
    QString fileA;
    QString fileB;

    X11HotKey hotKey;
    ClipboardPasteboard pasteboard;
    RecordingAlerts alerts;
    QList<QUrl> selected;
    // Declared after the hot key, pasteboard and alerts it is constructed with, so it is destroyed
    // before them.
    std::unique_ptr<FinderShortcut> shortcut;

    static bool press(const QString& keys) { return xdotool({u"key"_s, keys}); }

    QString makeFile(const QString& name)
    {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("content of " + name.toUtf8());
        return file.fileName();
    }

    // Waits up to ten seconds for the grab while the event loop runs, since the hot key learns of
    // the switch through events. Coming from another file manager the key may still be grabbed,
    // and then this returns at once.
    bool activateFileManager(StandInWindow& window)
    {
        if (!window.activate())
            return false;
        const QDeadlineTimer deadline(10000);
        while (!hotKey.isGrabbed() && !deadline.hasExpired())
            QTest::qWait(10);
        return hotKey.isGrabbed();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X server (run under scripts/test-env)");
        QVERIFY(folder.isValid());
        // Set before the shortcut exists, so settings land in the temporary folder and not in the
        // user's own configuration. init() clears the file below this path.
        qputenv("XDG_CONFIG_HOME", folder.filePath(u"config"_s).toLocal8Bit());
        QVERIFY(windowManager.start());
        fileA = makeFile(u"a b ü.txt"_s);
        fileB = makeFile(u"b.txt"_s);

        thunar = std::make_unique<StandInWindow>(u"Thunar"_s);
        // The delay of 400 leaves room for a second key press while the first copy is still
        // pending.
        nemo = std::make_unique<StandInWindow>(u"nemo"_s, QStringList{u"--copy-delay"_s, u"400"_s});
        editor = std::make_unique<StandInWindow>(u"Mousepad"_s, QStringList{u"--own-clipboard"_s});
        QVERIFY(thunar->start());
        QVERIFY(nemo->start());
        QVERIFY(editor->start());

        shortcut = std::make_unique<FinderShortcut>(hotKey, pasteboard, alerts,
                                                    [this](const QUrl& item) { selected.append(item); });
        shortcut->start();
    }

    void cleanupTestCase() { shortcut.reset(); }

    // Each case starts in the editor, with the user's content on the clipboard.
    void init()
    {
        // A case may leave the direct handling switched off, which would keep the next one from
        // getting its grab.
        QSettings(folder.filePath(u"config/Velloq/Velloq.conf"_s), QSettings::IniFormat).clear();
        alerts.shown.clear();
        selected.clear();
        QVERIFY(editor->activate());
        QTRY_VERIFY(!hotKey.isGrabbed());
        // Old lines go before F2 is pressed, so the "clipboard ready" found below belongs to this
        // press.
        editor->clearLines();
        QVERIFY(press(u"F2"_s));
        QVERIFY(editor->waitForLine(u"clipboard ready"_s));
        // After a restore this process owns the clipboard, and the case may start only once the
        // editor has taken it over.
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        // Drops the lines that the preparation itself caused, since some cases compare the
        // complete list.
        thunar->clearLines();
        nemo->clearLines();
        editor->clearLines();
    }

    void keyFollowsTheActiveWindow()
    {
        QVERIFY(activateFileManager(*thunar));
        QVERIFY(activateFileManager(*nemo));

        QVERIFY(editor->activate());
        QTRY_VERIFY(!hotKey.isGrabbed());
        QVERIFY(press(u"shift+ctrl+l"_s));
        // The key arriving in the editor proves that no grab swallowed it.
        QVERIFY(editor->waitForLine(u"key Ctrl+Shift+L"_s));
        QVERIFY(!shortcut->readingSelection());
        QVERIFY(selected.isEmpty());
    }

    void settingOffLeavesTheKeyAlone()
    {
        Preferences::setHandlesFinderShortcutDirectly(false);
        QVERIFY(thunar->activate());
        QVERIFY(press(u"shift+ctrl+l"_s));
        QVERIFY(thunar->waitForLine(u"key Ctrl+Shift+L"_s));
        QVERIFY(!hotKey.isGrabbed());

        // Turned on, then off again: the key goes at the next switch.
        Preferences::setHandlesFinderShortcutDirectly(true);
        // Leaving and returning forces a window switch, which is when the changed setting takes
        // effect.
        QVERIFY(editor->activate());
        QVERIFY(activateFileManager(*thunar));
        Preferences::setHandlesFinderShortcutDirectly(false);
        // nemo is a file manager too, so only the setting can explain the missing grab.
        QVERIFY(nemo->activate());
        QTRY_VERIFY(!hotKey.isGrabbed());
    }

    void oneFileIsShared_data()
    {
        // X matches a passive grab against the exact modifier state, and locks count as modifiers.
        // A grab for Shift+Ctrl alone would miss the key while a lock is on.
        QTest::addColumn<QString>("lock");
        QTest::newRow("no lock") << QString();
        QTest::newRow("CapsLock on") << u"Caps_Lock"_s;
        QTest::newRow("NumLock on") << u"Num_Lock"_s;
    }

    // The file goes on, the key never reaches the file manager, and the user's clipboard
    // is back with every type it had.
    void oneFileIsShared()
    {
        QFETCH(QString, lock);
        const QMap<QString, QByteArray> before = clipboardContent();
        // Makes sure the clipboard holds an image and a private type, so a restore of text alone
        // could not pass.
        QVERIFY(before.contains(u"image/png"_s) && before.contains(u"application/x-velloq-test"_s));
        thunar->select({fileA});
        QVERIFY(activateFileManager(*thunar));
        if (!lock.isEmpty())
            QVERIFY(press(lock));
        QVERIFY(press(u"shift+ctrl+l"_s));
        // The lock is a state of the whole X server, so a second press has to undo it for the
        // cases that follow.
        if (!lock.isEmpty())
            QVERIFY(press(lock));

        QTRY_COMPARE_WITH_TIMEOUT(selected, QList<QUrl>{QUrl::fromLocalFile(fileA)}, 10000);
        // The file can be handed on before the reading is over, so the clipboard is compared only
        // after this.
        QTRY_VERIFY(!shortcut->readingSelection());
        QCOMPARE(clipboardContent(), before);
        QVERIFY(alerts.shown.isEmpty());
        QVERIFY(!thunar->lines().contains(u"key Ctrl+Shift+L"_s));
    }

    void failedReadLeavesTheClipboard_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("alert");
        // The rows use fileA and fileB, which initTestCase() has filled by the time the data is
        // built.
        QTest::newRow("two files") << QStringList{fileA, fileB} << selectOne;
        QTest::newRow("nothing selected") << QStringList{} << couldNotRead;
    }

    void failedReadLeavesTheClipboard()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, alert);
        const QMap<QString, QByteArray> before = clipboardContent();
        thunar->select(selection);
        QVERIFY(activateFileManager(*thunar));
        // Only the empty selection logs this error. ignoreMessage() also fails the test if the
        // message does not appear.
        if (alert == couldNotRead)
            QTest::ignoreMessage(QtCriticalMsg,
                                 "Could not read Finder selection: the file manager copied nothing");
        QVERIFY(press(u"shift+ctrl+l"_s));

        QTRY_COMPARE_WITH_TIMEOUT(alerts.shown, QStringList{alert}, 10000);
        QVERIFY(selected.isEmpty());
        QCOMPARE(clipboardContent(), before);
    }

    void keyPressedTwiceQuicklyReadsOnce()
    {
        nemo->select({fileB});
        QVERIFY(activateFileManager(*nemo));
        // One xdotool run sends both presses, so the second arrives within nemo's copy delay.
        QVERIFY(xdotool({u"key"_s, u"shift+ctrl+l"_s, u"shift+ctrl+l"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(selected.size(), 1, 10000);
        QTRY_VERIFY(!shortcut->readingSelection());
        // The number of copies is checked as well, because a second read could end without handing
        // on a file.
        QCOMPARE(nemo->lines().count(u"key Ctrl+C"_s), 1);
        QVERIFY(alerts.shown.isEmpty());
    }

    // With Shift still down the file manager would see Shift+Ctrl+C, which copies nothing.
    void copyWaitsForShiftToBeReleased()
    {
        thunar->select({fileA});
        QVERIFY(activateFileManager(*thunar));
        QVERIFY(xdotool({u"keydown"_s, u"shift"_s}));
        QVERIFY(press(u"ctrl+l"_s));
        QTRY_VERIFY(shortcut->readingSelection());
        // Gives a copy sent too early the time to show up as a line before the list is checked.
        QTest::qWait(300);
        QVERIFY(thunar->lines().isEmpty());
        QVERIFY(xdotool({u"keyup"_s, u"shift"_s}));

        QTRY_COMPARE_WITH_TIMEOUT(selected, QList<QUrl>{QUrl::fromLocalFile(fileA)}, 10000);
        // The exact list shows one plain Ctrl+C that copied one file, with no shortcut key or
        // shifted copy before it.
        QCOMPARE(thunar->lines(), (QStringList{u"key Ctrl+C"_s, u"copied 1"_s}));
    }

    void keyHeldByAnotherClient()
    {
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(record);
        {
            ForeignGrab other;
            // init() waited until our own grab was gone, so the other client can get the key here.
            QVERIFY(other.granted);
            QVERIFY(thunar->activate());
            // X answers a grab that another client holds with BadAccess, whose code is 10.
            QTRY_VERIFY(messages.contains(u"Could not register Finder shortcut: 10"_s));
            QVERIFY(!hotKey.isGrabbed());
        }
        // Retried at the next switch, once the other client let go.
        QVERIFY(editor->activate());
        // The result is kept and checked later, because a failing QVERIFY returns at once and
        // would leave record() installed.
        const bool grabbed = activateFileManager(*thunar);
        qInstallMessageHandler(previous);
        QVERIFY(grabbed);
    }

    void desktopWindowIsNoFileManager()
    {
        StandInWindow desktop(u"Caja"_s);
        QVERIFY(desktop.start());
        QVERIFY(activateFileManager(desktop));
        QProcess xprop;
        // Changes the type of the live window. It was just accepted as a file manager by its
        // class, so the type alone decides the check below.
        xprop.start(u"xprop"_s, {u"-id"_s, desktop.windowId(), u"-f"_s, u"_NET_WM_WINDOW_TYPE"_s, u"32a"_s,
                                 u"-set"_s, u"_NET_WM_WINDOW_TYPE"_s, u"_NET_WM_WINDOW_TYPE_DESKTOP"_s});
        QVERIFY(xprop.waitForFinished());
        QVERIFY(!hotKey.isFileManagerActive());
    }
};

QTEST_MAIN(X11HotKeyTest)
#include "X11HotKeyTest.moc"
