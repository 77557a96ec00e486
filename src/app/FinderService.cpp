#include "app/FinderService.h"

#include "app/AccountActions.h"
#include "app/AccountService.h"
#include "app/ServiceFile.h"
#include "app/SessionService.h"
#include "app/TransferJson.h"
#include "app/UploadNotifier.h"
#include "core/Log.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/DesktopWorkspace.h"
#include "platform/DialogAlerts.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "platform/FreedesktopThumbnails.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/LogBanner.h"
#include "platform/TrayItem.h"
#include "platform/x11/X11HotKey.h"
#include "services/Autostart.h"
#include "services/FileManagerActions.h"
#include "services/FinderShortcut.h"
#include "services/Preferences.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "stores/Transfers.h"
#include "stores/UploadResumer.h"
#include "views/AllUploadsWindow.h"
#include "views/CopyNotice.h"
#include "views/SettingsTabs.h"
#include "views/SymbolicFrames.h"
#include "views/TransferDetailsMenu.h"
#include "views/TransferMenu.h"
#include "views/UpdateCheckDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPointer>
#include <QStandardPaths>

FinderService::FinderService(SessionService* session, QObject* parent)
    : QObject(parent), session(session), pasteboard(std::make_unique<ClipboardPasteboard>()),
      credentials(std::make_unique<KeychainCredentialStore>()), alerts(std::make_unique<DialogAlerts>()),
      notice(std::make_unique<CopyNotice>()), workspace(std::make_unique<DesktopWorkspace>()),
      thumbnails(std::make_unique<FreedesktopThumbnails>()),
      uploadNotifications(std::make_unique<FreedesktopNotificationCenter>()),
      exchangeNotifications(std::make_unique<FreedesktopNotificationCenter>()),
      m_transfers(std::make_unique<Transfers>(dataFile(QStringLiteral("Transfers.json")), *pasteboard,
                                              *credentials, *alerts, *notice)),
      // Without a notification server, exchange outcomes show in the same floating notice.
      m_account(std::make_unique<Account>(dataFile(QStringLiteral("Account.json")), *credentials,
                                          *exchangeNotifications, *notice, *workspace)),
      m_updates(std::make_unique<Updates>()), accountCalls(std::make_unique<AccountActions>(*m_account)),
      accountBus(std::make_unique<AccountService>(*accountCalls))
{
    // Sharing and the exchange use the app's one clipboard.
    m_account->setPasteboard(pasteboard.get());
    session->serve(this);
    publishTransfers();
    publishSends();
    uploadNotifier = std::make_unique<UploadNotifier>(*m_transfers, *uploadNotifications, *notice,
                                                      &Preferences::resumesInterruptedUploads);
    resumer = std::make_unique<UploadResumer>(*m_transfers, &Preferences::resumesInterruptedUploads);
}

FinderService::~FinderService()
{
    session->serve(nullptr);
}

QString FinderService::dataFile(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Velloq/") + name;
}

void FinderService::publishTransfers()
{
    // The command line follows uploads through these announcements, including the
    // moment an upload leaves `active`.
    QPointer<SessionService> bus(session);
    connect(m_transfers.get(), &Transfers::transferChanged, this, [this, bus](const QString& id) {
        if (bus)
            bus->announceTransfer(id, TransferJson::find(*m_transfers, id));
    });
    connect(m_transfers.get(), &Transfers::activeChanged, this, [this, bus] {
        const QSet<QString> now = m_transfers->active();
        const QSet<QString> changed = (now - announcedActive) + (announcedActive - now);
        announcedActive = now;
        for (const QString& id : changed) {
            if (bus)
                bus->announceTransfer(id, TransferJson::find(*m_transfers, id));
        }
    });
}

void FinderService::publishSends()
{
    connect(m_account.get(), &Account::sendingChanged, accountBus.get(), [this] {
        const auto& sending = m_account->sending();
        for (auto it = sending.begin(); it != sending.end(); ++it)
            accountBus->announceSendProgress(it.key(), it.value());
    });
    connect(m_account.get(), &Account::sendEnded, accountBus.get(), &AccountService::announceSendEnded);
}

void FinderService::applicationDidFinishLaunching()
{
    // The activation file stands in for the Services registration: `velloq share` and
    // the file-manager actions find the running app, or start it, through the bus.
    QString error;
    if (!ServiceFile::install(QCoreApplication::applicationFilePath(), &error))
        qCWarning(lcApp, "Cannot write the D-Bus service file: %s", qPrintable(error));
    for (const QString& problem : FileManagerActions::install(QCoreApplication::applicationFilePath()))
        qCWarning(lcFinder, "File manager action: %s", qPrintable(problem));
    Autostart::firstRun(QCoreApplication::applicationFilePath());
    // The user's own hicolor theme, where tray hosts find the icon by name (a package
    // installs the same frames for everyone).
    QString iconProblem;
    const QString themes =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icons");
    if (!SymbolicFrames::install(themes, &iconProblem))
        qCWarning(lcApp, "Cannot write the tray icon's frames: %s", qPrintable(iconProblem));
    // Qt lists only the icon folders that existed when it first looked.
    if (!QIcon::themeSearchPaths().contains(themes))
        QIcon::setThemeSearchPaths(QStringList{themes} + QIcon::themeSearchPaths());
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));

    // No main menu: Qt's text fields carry the standard edit shortcuts themselves.
    installTransferMenu();
    shortcut().setTakesDrops(m_transferMenu->takesDrops());
    shortcut().start();
    uploadNotifier->start();
    resumer->resumeInterrupted();

    m_updates->start();
    if (m_updates->controller())
        updateCheck = std::make_unique<UpdateCheckDialog>(*m_updates);
    connect(m_updates.get(), &Updates::available, this, [this](const QString& version) {
        notice->show(QStringLiteral("Velloq %1 is available").arg(version),
                     QStringLiteral("Choose Download Velloq %1… in the Velloq menu.").arg(version),
                     QLatin1String(CopyNotice::success));
    });

    // The command line reaches the account here; then the account starts, last.
    if (!accountBus->publish())
        qCWarning(lcApp, "Cannot publish the account on the session bus");
    m_account->start();
}

void FinderService::installTransferMenu()
{
    m_transferMenu = std::make_unique<TransferMenu>(*m_transfers, *m_updates, *m_account, *pasteboard,
                                                    *workspace, *alerts);
    m_transferMenu->setDetailsMenuFactory([this](const Transfer& transfer, QWidget* parent) -> QMenu* {
        return new TransferDetailsMenu(transfer, *m_transfers, *workspace, *thumbnails, parent);
    });
    connect(m_transferMenu.get(), &TransferMenu::quitRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    connect(m_transferMenu.get(), &TransferMenu::settingsRequested, this, [this] { showSettings(); });
    connect(m_transferMenu.get(), &TransferMenu::allUploadsRequested, this, &FinderService::showAllUploads);
    // Contacts are managed in the account pane.
    connect(m_transferMenu.get(), &TransferMenu::addContactsRequested, this,
            [this] { showSettings(SettingsTabs::Users); });

    tray = TrayItem::create();
    if (!tray->isAvailable())
        qCWarning(lcApp, "No system tray in this session; the icon appears when one starts");
    m_transferMenu->install(tray.get());
    qCInfo(lcApp, "Status item installed");
}

FinderShortcut& FinderService::shortcut()
{
    if (!m_shortcut) {
        hotKey = std::make_unique<X11HotKey>();
        QPointer<Transfers> transfers(m_transfers.get());
        m_shortcut =
            std::make_unique<FinderShortcut>(*hotKey, *pasteboard, *alerts, [transfers](const QUrl& item) {
                if (transfers)
                    transfers->select(item);
            });
    }
    return *m_shortcut;
}

void FinderService::applicationWillTerminate()
{
    qCInfo(lcApp, "Application will terminate");
    shortcut().stop();
    m_account->stop();
    m_updates->applicationWillTerminate();
}

void FinderService::showSettings(std::optional<int> tab)
{
    if (!settings)
        settings = std::make_unique<SettingsTabs>(*m_updates, *m_account);
    if (tab)
        settings->select(*tab);
    settings->present();
}

void FinderService::showAllUploads()
{
    if (!allUploads)
        allUploads = std::make_unique<AllUploadsWindow>(*m_transfers, *pasteboard, *workspace);
    allUploads->present();
}
