// The settings window and its General pane, shown on the test session's X server.
#include "views/SettingsTabs.h"
#include "platform/MemoryCredentialStore.h"
#include "services/Autostart.h"
#include "services/Preferences.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "support/FakeService.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"
#include "support/Screenshots.h"
#include "support/Themes.h"
#include "views/AccountSettingsView.h"
#include "views/PreferencesView.h"
#include "views/UpdateCheckDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

// Each test builds its own Updates and SettingsTabs, in that order, so the updater outlives the
// window that refers to it. The account and the temporary folder are shared by all tests, and
// init() resets the theme and one stored setting in between.
class SettingsTabsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    MemoryCredentialStore m_credentials;
    RecordingNotificationCenter m_notifications;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;
    // Created in initTestCase and declared last, so it is destroyed before the credential store,
    // notification centre, banner and workspace passed to it.
    std::unique_ptr<Account> m_account;

    // Searches all descendants by object name, so renaming a control in the view breaks the lookup
    // here. The warning then says which class and name were missing, and the result is null.
    template <typename T> static T* child(QWidget* in, const QString& name)
    {
        T* found = in->findChild<T*>(name);
        if (!found)
            qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return found;
    }

    // A failed QVERIFY in here ends just this helper; the calling test carries on, though it is
    // marked as failed.
    static void shoot(QWidget* window, const QString& name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100);
        // Rendered rather than grabbed from the screen: at twice the scale the window is taller
        // than the test session's screen.
        Screenshots::save(window->grab().toImage(), name + Themes::scaleSuffix());
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb"_L1)
            QSKIP("The settings window is tested on an X server (run under scripts/test-env)");
        // The General pane is expected to show this version, so it is set before any pane is
        // built.
        QApplication::setApplicationVersion(u"0.1.0"_s);
        // The account file goes into the temporary folder, away from the user's own data.
        m_account = std::make_unique<Account>(m_folder.filePath(u"Velloq/Account.json"_s), m_credentials,
                                              m_notifications, m_banner, m_workspace);
    }

    void init()
    {
        // Runs before every test and every data row. generalPane may leave the dark theme behind
        // and the shortcut test writes its setting; without this reset, later results would depend
        // on the order of the tests.
        Themes::apply(Themes::light());
        QSettings(u"Velloq"_s, u"Velloq"_s)
            .remove(QLatin1String(Preferences::handlesFinderShortcutDirectlyKey));
    }

    void titleFollowsTheTabAndClosingOnlyHides()
    {
        Updates updates;
        SettingsTabs tabs(updates, *m_account);
        tabs.present();
        // Waiting for the window to be active, not merely exposed, makes sure that it has been
        // placed before its position is read.
        QVERIFY(QTest::qWaitForWindowActive(&tabs));
        QCOMPARE(tabs.windowTitle(), u"General — Velloq"_s);
        // Centred at its first showing.
        const QRect area = tabs.screen()->availableGeometry();
        // Two pixels of slack allow for rounding when an odd width is centred.
        QVERIFY(qAbs(tabs.frameGeometry().center().x() - area.center().x()) <= 2);
        QCOMPARE(tabs.general()->width(), PreferencesView::paneWidth);

        QTest::mouseClick(tabs.tabButton(SettingsTabs::Users), Qt::LeftButton);
        QCOMPARE(tabs.windowTitle(), u"Users — Velloq"_s);
        QVERIFY(tabs.users()->isVisible());
        QVERIFY(!tabs.general()->isVisible());

        // Closing hides; opening again brings back the same window where it was left.
        const QPoint where = tabs.pos();
        // The window lives on the stack and stays usable after close(), which may only hide it.
        QVERIFY(tabs.close());
        QVERIFY(!tabs.isVisible());
        // Moved while hidden, so the comparison below shows that present() centres the window the
        // first time and afterwards leaves both its position and its chosen tab alone.
        tabs.move(where + QPoint(30, 30));
        tabs.present();
        QVERIFY(QTest::qWaitForWindowActive(&tabs));
        QCOMPARE(tabs.windowTitle(), u"Users — Velloq"_s);
        QCOMPARE(tabs.pos(), where + QPoint(30, 30));
        QTest::mouseClick(tabs.tabButton(SettingsTabs::General), Qt::LeftButton);
        QCOMPARE(tabs.windowTitle(), u"General — Velloq"_s);
    }

    // All three rows run on the X server. The Wayland case is imitated by telling the pane that
    // the shortcut is unavailable.
    void generalPane_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("shortcutWorks");
        QTest::newRow("distribution build on X11") << false << true;
        QTest::newRow("portable build on X11") << true << true;
        QTest::newRow("Wayland session") << false << false;
    }

    void generalPane()
    {
        QFETCH(bool, updater);
        QFETCH(bool, shortcutWorks);
        FakeService feed;
        Updates updates;
        // An Updates object that was never started plays the build without an updater, and the
        // pane must then show its "noUpdates" part in place of the update controls.
        if (updater)
            updates.start({feed.origin().resolved(QUrl(u"/feed.json"_s)), QByteArray(32, 'k'),
                           m_folder.filePath(u"velloq"_s), m_folder.filePath(u"cache"_s), u"0.1.0"_s});
        SettingsTabs tabs(updates, *m_account);
        tabs.general()->setShortcutAvailable(shortcutWorks);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QWidget* pane = tabs.general();

        QCOMPARE(child<QLabel>(pane, u"version"_s)->text(), u"0.1.0"_s);
        QCOMPARE(child<QLabel>(pane, u"serviceOrigin"_s)->text(), Preferences::server().toString());
        // isVisible() is false for any child of a window not yet shown, so these checks have to
        // follow the wait above.
        QCOMPARE(child<QWidget>(pane, u"noUpdates"_s)->isVisible(), !updater);
        QCOMPARE(child<QWidget>(pane, u"installsAutomatically"_s)->isVisible(), updater);
        QCOMPARE(child<QWidget>(pane, u"checkForUpdates"_s)->isVisible(), updater);
        auto* direct = child<QCheckBox>(pane, u"directShortcut"_s);
        QCOMPARE(direct->isEnabled(), shortcutWorks);
        QCOMPARE(child<QWidget>(pane, u"shortcutUnavailable"_s)->isVisible(), !shortcutWorks);
        // The updater decides first, then the shortcut, which gives each of the three rows a
        // picture name of its own.
        const QString name = updater         ? u"settings-general-updates"_s
                             : shortcutWorks ? u"settings-general"_s
                                             : u"settings-general-wayland"_s;
        shoot(&tabs, name);
        // Nothing is cut off: the window takes the pane's natural height.
        QVERIFY2(pane->height() >= pane->heightForWidth(pane->width()),
                 qPrintable(u"%1 < %2"_s.arg(pane->height()).arg(pane->heightForWidth(pane->width()))));
        // Just the plain row is pictured in dark as well, making four pictures in all. The next
        // row starts light again through init().
        if (!updater && shortcutWorks) {
            Themes::apply(Themes::dark());
            shoot(&tabs, name + u"-dark"_s);
        }
    }

    void directShortcutToggleWritesTheSetting()
    {
        Updates updates;
        SettingsTabs tabs(updates, *m_account);
        tabs.general()->setShortcutAvailable(true);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* direct = child<QCheckBox>(tabs.general(), u"directShortcut"_s);
        // A fresh installation handles the shortcut directly.
        QVERIFY(direct->isChecked());
        // Clicks near the left edge, on the box itself. A click in the middle could miss, because
        // the widget may be wider than its box and label.
        QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(8, direct->height() / 2));
        QVERIFY(!Preferences::handlesFinderShortcutDirectly());
        // Reads the stored value directly to prove that an explicit false was written. A missing
        // key would give an invalid QVariant and fail, while the checkbox would count it as on.
        QCOMPARE(QSettings(u"Velloq"_s, u"Velloq"_s)
                     .value(QLatin1String(Preferences::handlesFinderShortcutDirectlyKey)),
                 QVariant(false));
        QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(8, direct->height() / 2));
        QVERIFY(Preferences::handlesFinderShortcutDirectly());
    }

    // Off on a fresh installation: nothing resumes by itself unless asked.
    void resumeToggleWritesTheSetting()
    {
        Updates updates;
        SettingsTabs tabs(updates, *m_account);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* resumes = child<QCheckBox>(tabs.general(), u"resumesInterruptedUploads"_s);
        QCOMPARE(resumes->text(), u"Resume interrupted uploads automatically"_s);
        QVERIFY(!resumes->isChecked());
        QVERIFY(!Preferences::resumesInterruptedUploads());
        QTest::mouseClick(resumes, Qt::LeftButton, {}, QPoint(8, resumes->height() / 2));
        QVERIFY(Preferences::resumesInterruptedUploads());
        // init() does not clear this setting, so the second click also returns it to off, the
        // state this test expects at its start.
        QTest::mouseClick(resumes, Qt::LeftButton, {}, QPoint(8, resumes->height() / 2));
        QVERIFY(!Preferences::resumesInterruptedUploads());
    }

    void startAtLoginToggleWritesTheEntry()
    {
        // An entry left from an earlier run would make the box start checked. If there is none,
        // remove() merely returns false, which is ignored here.
        QFile::remove(Autostart::path());
        Updates updates;
        SettingsTabs tabs(updates, *m_account);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* box = child<QCheckBox>(tabs.general(), u"startAtLogin"_s);
        QVERIFY(!box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        QVERIFY(Autostart::isEnabled());
        QVERIFY(QFile::exists(Autostart::path()));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(!box->isChecked());
        // Switching off has to delete the entry file; it may not stay behind in a disabled form.
        QVERIFY(!QFile::exists(Autostart::path()));
    }

    void installUpdatesToggleShowsWhatWasSaved()
    {
        FakeService feed;
        Updates updates;
        updates.start({feed.origin().resolved(QUrl(u"/feed.json"_s)), QByteArray(32, 'k'),
                       m_folder.filePath(u"velloq"_s), m_folder.filePath(u"cache"_s), u"0.1.0"_s});
        // Gives the clicks a known starting point, so the first one must switch the setting on.
        updates.setInstallsAutomatically(false);
        SettingsTabs tabs(updates, *m_account);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* box = child<QCheckBox>(tabs.general(), u"installsAutomatically"_s);
        // The box and the updater must agree after every click. The odd number of clicks ends on
        // true, the opposite of the starting value, so the second pane below cannot pass by
        // showing the old state.
        for (const bool expected : {true, false, true}) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            QCOMPARE(box->isChecked(), expected);
            QCOMPARE(updates.installsAutomatically(), expected);
        }
        // A second pane opened later reads the same.
        PreferencesView again(updates);
        QVERIFY(child<QCheckBox>(&again, u"installsAutomatically"_s)->isChecked());
    }

    void changeShortcutExplainsWhenNoSettingsOpen()
    {
        Updates updates;
        SettingsTabs tabs(updates, *m_account);
        int opened = 0;
        // Returning false reports that no settings program was opened, which is what should bring
        // up the help message. The counter shows that one click asks exactly once.
        tabs.general()->setShortcutSettingsOpener([&] {
            ++opened;
            return false;
        });
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QTest::mouseClick(child<QPushButton>(tabs.general(), u"changeShortcut"_s), Qt::LeftButton);
        QCOMPARE(opened, 1);
        QMessageBox* help = nullptr;
        // The lookup is repeated until the message box exists and is visible. It stays null before
        // that, so the pointer is tested first. The box must be a descendant of the window to be
        // found.
        QTRY_VERIFY((help = tabs.findChild<QMessageBox*>(u"shortcutHelp"_s)) && help->isVisible());
        QVERIFY(help->text().contains(u"velloq share --selection"_s));
        help->accept();
    }

    void checkForUpdatesShowsTheResult()
    {
        FakeService feed;
        // A manifest of the running version, signed once with a key made for this test.
        const QByteArray key = QByteArray::fromBase64("bK3kETWUFXmKFHTQp2e8bwfc1fLrR+hhNYuqMZILSgQ=");
        // The signature belongs to this exact manifest text, including the final line break, so
        // any edit to the manifest, even to its version, needs a new signature.
        const QJsonObject signedFeed{
            {u"manifest"_s, u"velloq-update 1\nversion 0.1.0\nsize 1\nsha256 "_s + QString(64, u'a') + u'\n'},
            {u"url"_s, u"https://example.com/velloq"_s},
            {u"signature"_s,
             u"QV/eXFsMNuH3OFli3nMA59tTTasogFQs0MAmbdedu7Ru704UIj2ADk4KcyfgEsQ+udsWlNvjMMoOzMVPSBGuAw=="_s}};
        const QByteArray sameVersion = QJsonDocument(signedFeed).toJson(QJsonDocument::Compact);
        // The answers are served in this order, one per check: the first click gets the signed
        // feed and the second gets the 503. A further request to the feed in between would shift
        // the results.
        feed.enqueue(FakeService::Response::json(200, sameVersion));
        feed.enqueue(FakeService::Response::empty(503));
        Updates updates;
        // The running version, 0.1.0, equals the one in the manifest, so the check ends with "up
        // to date" and offers no update.
        updates.start({feed.origin().resolved(QUrl(u"/feed.json"_s)), key, m_folder.filePath(u"velloq"_s),
                       m_folder.filePath(u"cache"_s), u"0.1.0"_s});
        // The dialog and the settings window know nothing of each other. A click in the pane
        // reaches the dialog through the Updates object they share.
        UpdateCheckDialog dialog(updates);
        SettingsTabs tabs(updates, *m_account);
        tabs.present();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* check = child<QPushButton>(tabs.general(), u"checkForUpdates"_s);

        QTest::mouseClick(check, Qt::LeftButton);
        // The reply arrives asynchronously, so the message is polled; the detail is read once the
        // message is right.
        QTRY_COMPARE(dialog.message(), u"Velloq is up to date."_s);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.detail(), u"Version 0.1.0 is the newest version."_s);
        shoot(&dialog, u"update-check"_s);

        QTest::mouseClick(check, Qt::LeftButton);
        // This text differs from the first result, so the wait cannot be satisfied by the message
        // still showing from the earlier check.
        QTRY_COMPARE(dialog.message(), u"Velloq could not check for updates."_s);
        QCOMPARE(dialog.detail(), u"The update feed answered with HTTP status 503."_s);
    }
};

QTEST_MAIN(SettingsTabsTest)
#include "SettingsTabsTest.moc"
