/*
 * Drives the tray icon and its menu end to end against one server process that initTestCase starts
 * for the later tests. Two kinds of client are used: the app as a separate process, steered with
 * xdotool and D-Bus and judged by its log, windows and exit code, and accounts inside this
 * process, judged by their stores. The tests that start helper programs go in a fixed order,
 * watcher, then host, then app, waiting for a sign of each before starting the next. Polling waits
 * keep this process's event loop running, which the drag source, the clipboard and the in-process
 * accounts depend on.
 */
#include "services/AccountAPI.h"
#include "stores/Account.h"
#include "support/AppProcess.h"
#include "support/CommandRun.h"
#include "support/MenuStores.h"
#include "support/Screenshots.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"
#include "support/Xdotool.h"
#include "views/ExchangeItem.h"
#include "views/SymbolicFrames.h"
#include "views/TransferMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

// A window that starts a real X drag of its files when pressed, as a file manager does.
class DragSource : public QWidget
{
public:
    // Read at the moment of the press, so a test sets it before calling dragOnto.
    QList<QUrl> files;
    // Holds the outcome of the last drag that ended. dragOnto does not reset it, so read it only
    // once `finished` is true.
    Qt::DropAction result = Qt::IgnoreAction;
    // Cleared by dragOnto and set when the drag is over; the tests poll it.
    bool finished = false;

    // With no frame and no window manager to move it, the window stays where setGeometry puts it,
    // so geometry().center() is a point that xdotool can press.
    DragSource() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
    {
        // Covers x 200 to 319 and y 300 to 419, so the press lands on (259, 359).
        setGeometry(200, 300, 120, 120);
    }

protected:
    // Stays inside exec() until the button is released. The pointer meanwhile is moved by the
    // shell process that dragOnto started, so blocking here does not stall the drag.
    void mousePressEvent(QMouseEvent*) override
    {
        auto* drag = new QDrag(this);
        // setMimeData hands this object to the drag, and Qt disposes of the drag itself, so
        // neither is deleted here.
        auto* data = new QMimeData;
        data->setUrls(files);
        drag->setMimeData(data);
        // Copy is the one action offered, so a target that accepts gives CopyAction and a refused
        // drop gives IgnoreAction.
        result = drag->exec(Qt::CopyAction);
        finished = true;
    }
};

// Runs a program to its end and returns its trimmed standard output. The exit code is not looked
// at: a program that cannot start, or finds nothing, gives an empty string. The wait blocks
// without running the event loop, for 10 seconds at most.
QString tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Window `id`'s place and size in root coordinates.
QRect windowGeometry(const QString& id)
{
    // Starts at 0,0 with no size. Moving an edge keeps the size and setting a size keeps the
    // corner, so the order of the lines does not matter: X=10 and WIDTH=24 give columns 10 to 33
    // either way.
    QRect area;
    // With --shell the tool prints KEY=value lines. Keys not handled below are passed over, and no
    // output leaves the rectangle empty.
    for (const QString& line : tool(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id}).split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (key == u"X"_s)
            area.moveLeft(value);
        else if (key == u"Y"_s)
            area.moveTop(value);
        else if (key == u"WIDTH"_s)
            area.setWidth(value);
        else if (key == u"HEIGHT"_s)
            area.setHeight(value);
    }
    return area;
}

// The tray icon window of the running app, in root coordinates.
QRect iconWindow()
{
    // The anchored pattern keeps out classes that merely contain the word. Of several matches the
    // first line is taken.
    const QString id = tool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"^velloq$"_s})
                           .section(u'\n', 0, 0);
    // An empty rectangle has width 0, so a caller polling for a minimum width simply tries again.
    if (id.isEmpty())
        return {};
    return windowGeometry(id);
}

// Presses on the source, moves in small steps onto `target` and releases there.
void dragOnto(DragSource& source, const QPoint& target)
{
    // The whole gesture is written as one shell script, because this process must be free to
    // receive the press and run the drag.
    const QPoint start = source.geometry().center();
    QString script = u"xdotool mousemove %1 %2 mousedown 1; sleep 0.3; "_s.arg(start.x()).arg(start.y());
    for (int step = 1; step <= 25; ++step) {
        // Multiplying before dividing makes step 25 land exactly on the target. From (259, 359) to
        // (1009, 9), step 1 is 750/25 right and 350/25 up, which is (289, 345).
        const QPoint at = start + (target - start) * step / 25;
        script += u"xdotool mousemove %1 %2; sleep 0.04; "_s.arg(at.x()).arg(at.y());
    }
    // The pause gives the target time to answer the last move before the button goes up; a drop
    // released before that answer may count as refused.
    script += u"sleep 0.4; xdotool mouseup 1"_s;
    // Must be cleared before the script starts, or the caller's wait would be met by the previous
    // drag.
    source.finished = false;
    // Returns at once, with the drag still to come. The caller waits for `finished`.
    QProcess::startDetached(u"sh"_s, {u"-c"_s, script});
}

// The visible windows of process `pid`, as "x y width height" each.
QList<QRect> visibleWindows(qint64 pid)
{
    QList<QRect> windows;
    const QString ids =
        tool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    // Splitting an empty string gives one empty part. Without SkipEmptyParts, "no window" would
    // become a list with one empty rectangle, and the isEmpty() checks for a closed menu would
    // fail.
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        windows.append(windowGeometry(id));
    }
    return windows;
}

// A helper program of the session, stopped when the test ends.
struct Helper
{
    QProcess process;
    // Runs on an early return from a failed check too, so the watcher or host does not outlive its
    // test and hold its bus name into the next one.
    ~Helper()
    {
        process.terminate();
        // A program that ignores the polite request for 5 seconds is killed.
        if (!process.waitForFinished(5000))
            process.kill();
    }
};

// The item's tool tip text, from its (icon, pixmaps, title, text) structure.
QString toolTipTitle(QDBusInterface& properties, const QString& interface)
{
    // Asked through the Properties interface and unpacked by hand, since
    // QDBusInterface::property() cannot read a structure that has no registered C++ type.
    const QDBusReply<QDBusVariant> reply = properties.call(u"Get"_s, interface, u"ToolTip"_s);
    if (!reply.isValid())
        return {};
    const auto argument = reply.value().variant().value<QDBusArgument>();
    QString icon;
    QString title;
    argument.beginStructure();
    argument >> icon;
    // The arguments are read strictly in order, so the pixmaps have to be walked through, though
    // unused, to reach the title behind them.
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    // The third field is what the caller gets; the text after it is left unread.
    argument >> title;
    argument.endStructure();
    return title;
}

// One signed-in user inside the test process, with stores of their own. Members are destroyed in
// reverse order, so `account` must stay last: it goes before the clipboard whose address it holds
// and the folder its file lives in.
struct Person
{
    // Holds the account file and also serves as the download folder.
    QTemporaryDir folder;
    MemoryCredentialStore credentials;
    RecordingNotificationCenter notifications;
    RecordingBanner banner;
    RecordingWorkspace workspace;
    MemoryPasteboard clipboard;
    std::unique_ptr<Account> account;

    // Asks for a code and signs in with it. Only the code request uses `server`; the account is
    // not given it, so it has to be the service that VELLOQ_SERVER names.
    bool signIn(const QUrl& server, const QString& email)
    {
        account = std::make_unique<Account>(folder.filePath(u"Velloq/Account.json"_s), credentials,
                                            notifications, banner, workspace);
        account->setDownloads(folder.path());
        account->setPasteboard(&clipboard);
        // The code is taken from the reply itself, not from a mail. A failed request or a reply
        // without a code ends in false.
        const auto request = run(AccountAPI(server).codeRequest(email)).value;
        if (!request || !request->code)
            return false;
        return run(account->signIn(email, *request->code)).value.has_value();
    }
};

// Returns the first direct entry whose text begins with `text`, or null. Submenus are not
// searched, and where two entries share the prefix the upper one wins.
QAction* find(const QMenu* menu, const QString& text)
{
    for (QAction* item : menu->actions()) {
        if (item->text().startsWith(text))
            return item;
    }
    return nullptr;
}

} // namespace

// The tray as people use it, against the real service: files dropped on the docked icon
// of the running app, and the clipboard sent to a contact from the menu.
class TrayE2ETest : public QObject
{
    Q_OBJECT
private:
    ServerProcess server;
    QTemporaryDir files;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the remaining tests as well, so none of them has to check
        // the platform again.
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Needs an X server with a tray (run under scripts/test-env)");
        QVERIFY2(server.start({u"--dev"_s}), qPrintable(server.log()));
        // The in-process accounts reach this server too.
        qputenv("VELLOQ_SERVER", server.baseUrl().toString().toUtf8());
    }

    // The refused drops come before the accepted one on purpose: the log covers the whole run, so
    // "Share link copied" can be proved absent only while no link has been made.
    void dropsOnTheDockedIcon()
    {
        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, server.baseUrl().toString());
        app.environment().insert(u"VELLOQ_TRAY"_s, u"auto"_s);
        QVERIFY2(app.start(), qPrintable(app.log()));
        // A first run starts Velloq at login from then on.
        QFile entry(app.configHome() + u"/autostart/velloq.desktop"_s);
        // Opening for reading also proves that the entry exists.
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The leading newline requires Exec to be a key at the start of a line, not part of
        // another one such as TryExec.
        QVERIFY(entry.readAll().contains("\nExec="));
        if (!app.log().contains(u"Status icon: XEmbed tray"_s))
            QSKIP("No XEmbed tray in this session");
        QRect icon;
        // The assignment inside the condition keeps the last polled rectangle, so `icon` is the
        // docked window once the wait succeeds.
        QTRY_VERIFY_WITH_TIMEOUT((icon = iconWindow()).width() >= 22, 10000);
        QVERIFY2(icon.height() >= 22, qPrintable(u"%1x%2"_s.arg(icon.width()).arg(icon.height())));

        // Writes a small file and returns its URL, the form in which a drag carries it.
        const auto make = [&](const QString& name) {
            QFile file(files.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write("dropped on the icon\n");
            return QUrl::fromLocalFile(file.fileName());
        };
        const QUrl one = make(u"one.txt"_s);
        const QUrl two = make(u"two.txt"_s);
        QDir(files.path()).mkdir(u"folder"_s);
        const QUrl folder = QUrl::fromLocalFile(files.filePath(u"folder"_s));

        DragSource source;
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));

        // Refused drags leave nothing behind.
        source.files = {one, two};
        dragOnto(source, icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(source.finished, 20000);
        QCOMPARE(source.result, Qt::IgnoreAction);
        // A folder is answered in words, once the drag source has its answer.
        source.files = {folder};
        dragOnto(source, icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(source.finished, 20000);
        QVERIFY2(app.waitForLog(u"Alert: Folders cannot be shared by link. Select a file."_s),
                 qPrintable(app.log()));
        // Covers both the two-file drop and the folder drop, as the log still holds their lines.
        QVERIFY(!app.log().contains(u"Share link copied"_s));

        // A folder from the file manager's action: the call is answered at once, while the alert is open.
        QElapsedTimer answered;
        answered.start();
        // The "--" ends the options, so the path is taken as a file whatever it starts with.
        // Passing the app's environment points the command at the same server and settings as the
        // running app.
        const CommandRun fromAction =
            velloq({u"share"_s, u"--file-manager"_s, u"--"_s, folder.toLocalFile()}, app.environment());
        QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));
        QCOMPARE(fromAction.code, 1);
        QCOMPARE(fromAction.err.trimmed(), u"velloq: Folders cannot be shared by link. Select a file."_s);
        // The folder drop has already logged this alert once, so waiting for the text alone would
        // be met by the old line; the 2 asks for a second one.
        QVERIFY2(app.waitForLog(u"Alert: Folders cannot be shared by link. Select a file."_s, 10000, 2),
                 qPrintable(app.log()));

        source.files = {one};
        dragOnto(source, icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(source.finished, 20000);
        QCOMPARE(source.result, Qt::CopyAction);
        QVERIFY2(app.waitForLog(u"Share link copied"_s), qPrintable(app.log()));
        // Read through this process's own clipboard, so the link must really have reached the X
        // selection. The polling matters, since the log line can come before the new owner is seen
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().startsWith(server.baseUrl().toString()),
                                 10000);
        QCOMPARE(app.terminate(), 0);
    }

    // Where the desktop hosts StatusNotifierItems, the app registers one; activating it, by
    // D-Bus or by a click on the host's icon, opens the full menu.
    void statusNotifierHost()
    {
        const QString watcherProgram = QStandardPaths::findExecutable(u"status-notifier-watcher"_s);
        const QString hostProgram = QStandardPaths::findExecutable(u"gtk-sni-tray-standalone"_s);
        if (watcherProgram.isEmpty() || hostProgram.isEmpty())
            QSKIP("Needs status-notifier-watcher and gtk-sni-tray-standalone (scripts/install-deps)");
        const QString watcherName = u"org.kde.StatusNotifierWatcher"_s;
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        // With another watcher on the bus, the wait for the name would succeed at once and the
        // test would talk to the wrong program.
        if (bus->isServiceRegistered(watcherName))
            QSKIP("Another status notifier watcher runs in this session");

        Helper watcher;
        watcher.process.start(watcherProgram, {});
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(watcherName), 10000);
        // Created only after the name is taken, because QDBusInterface learns the remote
        // properties by introspection when it is constructed.
        QDBusInterface watcherItem(watcherName, u"/StatusNotifierWatcher"_s, watcherName);
        Helper host;
        host.process.start(hostProgram, {u"--top"_s});
        // The app is started after a host is registered, so it finds a complete tray when it looks
        // for one.
        QTRY_VERIFY_WITH_TIMEOUT(watcherItem.property("IsStatusNotifierHostRegistered").toBool(), 10000);

        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, server.baseUrl().toString());
        app.environment().insert(u"VELLOQ_TRAY"_s, u"sni"_s);
        QVERIFY2(app.start(), qPrintable(app.log()));
        QVERIFY2(app.log().contains(u"Status icon: StatusNotifierItem"_s), qPrintable(app.log()));
        QStringList items;
        QTRY_VERIFY_WITH_TIMEOUT(
            (items = watcherItem.property("RegisteredStatusNotifierItems").toStringList()).size() == 1,
            10000);
        // Entries are "service" or "service/path".
        const QString service = items.first().section(u'/', 0, 0);
        // An entry ":1.42/org/x/Item" gives service ":1.42" and path "/org/x/Item"; a bare ":1.42"
        // gets the standard path.
        const QString path =
            items.first().contains(u'/') ? u"/"_s + items.first().section(u'/', 1) : u"/StatusNotifierItem"_s;
        const QString itemInterface = u"org.kde.StatusNotifierItem"_s;
        QDBusInterface item(service, path, itemInterface);
        QCOMPARE(item.property("Title").toString(), u"Velloq"_s);
        QCOMPARE(item.property("Status").toString(), u"Active"_s);
        QDBusInterface properties(service, path, u"org.freedesktop.DBus.Properties"_s);
        QCOMPARE(toolTipTitle(properties, itemInterface), TransferMenu::toolTip(false));

        // Activate: the full menu opens where the pointer is.
        QVERIFY(visibleWindows(app.pid()).isEmpty());
        // The pointer is put at the same point that Activate is told, so the menu's place is the
        // same whichever of the two is used.
        QVERIFY(xdotool({u"mousemove"_s, u"600"_s, u"400"_s}));
        const QDBusMessage activated = item.call(u"Activate"_s, 600, 400);
        QVERIFY2(activated.type() == QDBusMessage::ReplyMessage, qPrintable(activated.errorMessage()));
        QList<QRect> shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = visibleWindows(app.pid())).isEmpty(), 10000);
        // A point 10 pixels right of and below the pointer lies in the menu, so it opened there
        // and not in a corner of the screen.
        QVERIFY(shown.first().contains(QPoint(610, 410)));
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        // The menu must be gone before the click below, or the next wait would accept this same
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(app.pid()).isEmpty(), 10000);

        // A click on the icon the host draws, at the top left of its strip.
        QList<QRect> strip;
        QTRY_VERIFY_WITH_TIMEOUT(!(strip = visibleWindows(host.process.processId())).isEmpty(), 10000);
        // Takes the icon as a square as high as the strip and aims at its middle: a strip 30 high
        // at (0, 0) gives (15, 15).
        const QPoint icon =
            strip.first().topLeft() + QPoint(strip.first().height() / 2, strip.first().height() / 2);
        QVERIFY(xdotool(
            {u"mousemove"_s, QString::number(icon.x()), QString::number(icon.y()), u"click"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = visibleWindows(app.pid())).isEmpty(), 10000);
        QVERIFY(shown.first().contains(icon + QPoint(4, 4)));
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QCOMPARE(app.terminate(), 0);
        // The item leaves the watcher's list with the app.
        QTRY_VERIFY_WITH_TIMEOUT(
            watcherItem.property("RegisteredStatusNotifierItems").toStringList().isEmpty(), 10000);
    }

    // The host finds the icon by name in the user's icon theme, under a light and a dark GTK
    // theme (screenshots kept).
    void iconFoundByNameOnLightAndDarkPanels_data()
    {
        // The test runs once per row. The row names also end up in the screenshot names, so the
        // two runs do not overwrite each other.
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << u"Adwaita"_s;
        QTest::newRow("dark") << u"Adwaita:dark"_s;
    }

    void iconFoundByNameOnLightAndDarkPanels()
    {
        QFETCH(QString, theme);
        const QString watcherProgram = QStandardPaths::findExecutable(u"status-notifier-watcher"_s);
        const QString hostProgram = QStandardPaths::findExecutable(u"gtk-sni-tray-standalone"_s);
        if (watcherProgram.isEmpty() || hostProgram.isEmpty())
            QSKIP("Needs status-notifier-watcher and gtk-sni-tray-standalone (scripts/install-deps)");
        const QString watcherName = u"org.kde.StatusNotifierWatcher"_s;
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus->isServiceRegistered(watcherName))
            QSKIP("Another status notifier watcher runs in this session");

        // Created early because its data folder is needed for the icons and the host, but started
        // only once the host is registered.
        AppProcess app;
        app.environment().insert(u"VELLOQ_SERVER"_s, server.baseUrl().toString());
        app.environment().insert(u"VELLOQ_TRAY"_s, u"sni"_s);
        Helper watcher;
        watcher.process.start(watcherProgram, {});
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(watcherName), 10000);
        QDBusInterface watcherItem(watcherName, u"/StatusNotifierWatcher"_s, watcherName);
        // The host reads the user's icon theme, where the app keeps its frames (written by an
        // earlier launch here, so the host's first look finds them).
        QVERIFY(SymbolicFrames::install(app.dataHome() + u"/icons"_s));
        Helper host;
        QProcessEnvironment hostEnvironment = QProcessEnvironment::systemEnvironment();
        hostEnvironment.insert(u"GTK_THEME"_s, theme);
        // The host looks up icon names in this data folder, so it must be the app's own for the
        // installed frames to be found.
        hostEnvironment.insert(u"XDG_DATA_HOME"_s, app.dataHome());
        host.process.setProcessEnvironment(hostEnvironment);
        host.process.start(hostProgram, {u"--top"_s});
        QTRY_VERIFY_WITH_TIMEOUT(watcherItem.property("IsStatusNotifierHostRegistered").toBool(), 10000);
        QVERIFY2(app.start(), qPrintable(app.log()));
        QStringList items;
        QTRY_VERIFY_WITH_TIMEOUT(
            (items = watcherItem.property("RegisteredStatusNotifierItems").toStringList()).size() == 1,
            10000);
        const QString service = items.first().section(u'/', 0, 0);
        const QString path =
            items.first().contains(u'/') ? u"/"_s + items.first().section(u'/', 1) : u"/StatusNotifierItem"_s;
        QDBusInterface item(service, path, u"org.kde.StatusNotifierItem"_s);
        // The name sent over D-Bus has to match the file checked next, without its extension, or a
        // host could not find the picture.
        QCOMPARE(item.property("IconName").toString(), u"velloq-status-symbolic"_s);
        QVERIFY(QFile::exists(app.dataHome() + u"/icons/hicolor/symbolic/apps/velloq-status-symbolic.svg"_s));

        QList<QRect> strip;
        QTRY_VERIFY_WITH_TIMEOUT(!(strip = visibleWindows(host.process.processId())).isEmpty(), 10000);
        // A visible strip does not mean a painted icon, and nothing here signals the painting, so
        // a fixed pause comes before the picture.
        QTest::qWait(1500);
        const QRect panel = strip.first();
        // Cuts the picture to at most 200 columns: a strip 1280 wide has its right edge moved by
        // -1080, while one 150 wide is left as it is.
        const QImage shot = Screenshots::grab(panel.adjusted(0, 0, std::min(0, 200 - panel.width()), 0));
        Screenshots::save(shot, u"TrayE2E-sni-"_s + QString::fromLatin1(QTest::currentDataTag()));
        // The figure is drawn from the named frame. (This test host paints no panel colour of its
        // own and does not recolour symbolic icons; desktop hosts do, for their panel.)
        const auto lightness = [](QRgb c) { return qGray(c); };
        // The reference shade comes from near the right edge at mid height, away from the icon at
        // the left. An icon reaching that pixel would spoil the comparison.
        const int panelShade = lightness(shot.pixel(shot.width() - 2, shot.height() / 2));
        int contrasting = 0;
        // Counts pixels more than 30 grey levels lighter or darker than the panel, so one test
        // serves both themes. Only the left end is searched, twice as wide as the strip is high:
        // 60 columns for a height of 30.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < std::min(shot.width(), shot.height() * 2); ++x)
                contrasting += std::abs(lightness(shot.pixel(x, y)) - panelShade) > 30;
        // A lookup that found nothing would leave a nearly even strip; more than 20 differing
        // pixels are taken as a drawn figure.
        QVERIFY2(
            contrasting > 20,
            qPrintable(u"%1 pixels stand out on a panel of shade %2"_s.arg(contrasting).arg(panelShade)));
        QCOMPARE(app.terminate(), 0);
    }

    // "Send Clipboard" in a contact's submenu reaches the other side; the row that
    // records it gets its green check once delivered.
    void sendClipboardFromTheMenu()
    {
        const QString annAddress = u"ann@example.com"_s;
        const QString bobAddress = u"bob@example.com"_s;
        Person ann;
        Person bob;
        QVERIFY(ann.signIn(server.baseUrl(), annAddress));
        QVERIFY(bob.signIn(server.baseUrl(), bobAddress));
        // Each side adds the other, since the wait below is for a contact that has become active
        // and not merely been added.
        QVERIFY(run(ann.account->contactAdd(bobAddress)).value.has_value());
        QVERIFY(run(bob.account->contactAdd(annAddress)).value.has_value());
        // Ann hears that Bob added her back at her next reload.
        ann.account->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ann.account->contacts().cbegin(), ann.account->contacts().cend(),
                                             [&](const Contact& contact) {
                                                 return contact.email == bobAddress &&
                                                        contact.status == u"active"_s;
                                             }),
                                 20000);

        MenuStores stores;
        TransferMenu menu(*stores.transfers, stores.updates, *ann.account, ann.clipboard, ann.workspace,
                          stores.alerts);
        menu.install(nullptr);
        // Nothing opens the menu here, so its entries are brought up to date by hand before one is
        // looked up.
        menu.menuNeedsUpdate();
        QAction* row = find(menu.menu(), bobAddress);
        QVERIFY(row && row->menu());
        // Emitted by hand in place of opening the submenu, before its entries are searched.
        emit row->menu()->aboutToShow();
        // Set before the trigger, which sends what the clipboard holds.
        ann.clipboard.setString(u"from the menu"_s);
        find(row->menu(), u"Send Clipboard"_s)->trigger();

        // Both accounts live in this process, so the polling also drives Bob's side. An empty
        // clipboard compares unequal to the text and keeps the wait going.
        QTRY_COMPARE_WITH_TIMEOUT(bob.clipboard.string(), std::optional(u"from the menu"_s), 60000);
        // The empty check must come first, as first() needs an element. A delivery state that is
        // unset or false keeps waiting.
        QTRY_VERIFY_WITH_TIMEOUT(!ann.account->exchanges().isEmpty() &&
                                     ann.account->exchanges().first().delivered == std::optional(true),
                                 60000);
        menu.menuNeedsUpdate();
        // Looked up again instead of reusing `row`, which the update may have replaced.
        QMenu* history = find(menu.menu(), bobAddress)->menu();
        emit history->aboutToShow();
        // Goes by position: the newest exchange is expected as the third entry, so an entry added
        // or removed above it means changing this index. An entry of another kind gives null and
        // fails the next check.
        auto* exchange = qobject_cast<QWidgetAction*>(history->actions().at(2));
        QVERIFY(exchange);
        auto* item = qobject_cast<ExchangeItem*>(exchange->defaultWidget());
        QCOMPARE(item->content().title, u"from the menu"_s);
        QVERIFY(item->content().check.has_value());
        // Tests for a clearly green colour without fixing the exact shade: with red at 50, green
        // has to be at least 111.
        QVERIFY(item->content().check->green() > item->content().check->red() + 60);
        QVERIFY(item->toolTip().startsWith(u"Received by "_s + bobAddress));
    }
};

// Creates a full QApplication, which the drag source window, the clipboard and the menu widgets
// need.
QTEST_MAIN(TrayE2ETest)
#include "TrayE2ETest.moc"
