#include "app/FinderService.h"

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
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QStandardPaths>

#include <QCoro/QCoroTask>

namespace {

// Answers the bus once the link is copied; the upload itself goes on in the store.
QCoro::Task<> shareOne(QPointer<Transfers> transfers, QUrl url, SessionService::Done done)
{
    if (!transfers) {
        done({}, QStringLiteral("Velloq is quitting."));
        co_return;
    }
    try {
        const QString id = co_await transfers->share(url);
        done(id, {});
    } catch (const std::exception& error) {
        done({}, QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> deleteOne(QPointer<Transfers> transfers, QString id, SessionService::Done done)
{
    if (!transfers) {
        done({}, QStringLiteral("Velloq is quitting."));
        co_return;
    }
    try {
        co_await transfers->deleteShare(id);
        done(id, {});
    } catch (const std::exception& error) {
        done({}, QString::fromUtf8(error.what()));
    }
}

// One change of the link's limits, such as its expiry; `done` gets the id, or the failure's message.
QCoro::Task<> limitOne(QPointer<Transfers> transfers, QString id,
                       std::function<QCoro::Task<>(Transfers&)> change, SessionService::Done done)
{
    if (!transfers) {
        done({}, QStringLiteral("Velloq is quitting."));
        co_return;
    }
    try {
        co_await change(*transfers);
        done(id, {});
    } catch (const std::exception& error) {
        done({}, QString::fromUtf8(error.what()));
    }
}

// Answers `done` when there is no record `id`.
bool unknown(const Transfers* transfers, const QString& id, const SessionService::Done& done)
{
    if (!transfers || !TransferJson::find(*transfers, id).isEmpty())
        return false;
    done({}, QStringLiteral("No upload with the id “%1”.").arg(id));
    return true;
}

} // namespace

FinderService::FinderService(SessionService* session, QObject* parent)
    : QObject(parent), session(session), pasteboard(std::make_unique<ClipboardPasteboard>()),
      credentials(std::make_unique<KeychainCredentialStore>()), alerts(std::make_unique<DialogAlerts>()),
      notice(std::make_unique<CopyNotice>()),
      m_transfers(std::make_unique<Transfers>(dataFile(QStringLiteral("Transfers.json")), *pasteboard,
                                              *credentials, *alerts, *notice)),
      m_updates(std::make_unique<Updates>()), workspace(std::make_unique<DesktopWorkspace>()),
      thumbnails(std::make_unique<FreedesktopThumbnails>())
{
    // Sharing and the exchange use the app's one clipboard.
    m_account = std::make_unique<AccountService>(dataFile(QStringLiteral("Account.json")), pasteboard.get());
    QPointer<FinderService> self(this);
    session->onReopen = [self] {
        if (self)
            self->applicationShouldHandleReopen();
    };
    session->onShareFiles = [self](const QStringList& paths) {
        return self ? self->shareFiles(paths) : QStringLiteral("Velloq is quitting.");
    };
    session->onShare = [self](const QString& path, SessionService::Done done) {
        QPointer<Transfers> transfers = self ? self->m_transfers.get() : nullptr;
        shareOne(transfers, QUrl::fromLocalFile(path), std::move(done));
    };
    session->onTransfer = [self](const QString& id) {
        return self ? TransferJson::find(*self->m_transfers, id) : QString();
    };
    session->onRetry = [self](const QString& id) {
        if (!self)
            return QStringLiteral("Velloq is quitting.");
        if (TransferJson::find(*self->m_transfers, id).isEmpty())
            return QStringLiteral("No upload with the id “%1”.").arg(id);
        self->m_transfers->retry(id);
        return QString();
    };
    session->onCancel = [self](const QString& id) {
        if (!self)
            return QStringLiteral("Velloq is quitting.");
        if (TransferJson::find(*self->m_transfers, id).isEmpty())
            return QStringLiteral("No upload with the id “%1”.").arg(id);
        self->m_transfers->cancel(id);
        return QString();
    };
    session->onShareSelection = [self](SessionService::Answer answer) {
        if (!self)
            return answer(QStringLiteral("Velloq is quitting."));
        QCoro::connect(self->shortcut().shareSelection(), self.data(), std::move(answer));
    };
    session->onShowHistory = [self] {
        if (self)
            self->showAllUploads();
    };
    session->onDelete = [self](const QString& id, SessionService::Done done) {
        Transfers* transfers = self ? self->m_transfers.get() : nullptr;
        if (!unknown(transfers, id, done))
            deleteOne(transfers, id, std::move(done));
    };
    session->onExpire = [self](const QString& id, qint64 seconds, SessionService::Done done) {
        Transfers* transfers = self ? self->m_transfers.get() : nullptr;
        std::optional<std::chrono::seconds> after;
        if (seconds > 0)
            after = std::chrono::seconds(seconds);
        if (!unknown(transfers, id, done))
            limitOne(
                transfers, id, [id, after](Transfers& store) { return store.setExpiry(id, after); },
                std::move(done));
    };
    session->onLimitDownloads = [self](const QString& id, qint64 count, SessionService::Done done) {
        Transfers* transfers = self ? self->m_transfers.get() : nullptr;
        const std::optional<qint64> limit = count > 0 ? std::optional(count) : std::nullopt;
        if (!unknown(transfers, id, done))
            limitOne(
                transfers, id, [id, limit](Transfers& store) { return store.setDownloadLimit(id, limit); },
                std::move(done));
    };
    publishTransfers();
    uploadNotifications = std::make_unique<FreedesktopNotificationCenter>();
    uploadNotifier = std::make_unique<UploadNotifier>(*m_transfers, *uploadNotifications, *notice,
                                                      &Preferences::resumesInterruptedUploads);
    resumer = std::make_unique<UploadResumer>(*m_transfers, &Preferences::resumesInterruptedUploads);
}

FinderService::~FinderService()
{
    session->onReopen = nullptr;
    session->onShareFiles = nullptr;
    session->onShare = nullptr;
    session->onTransfer = nullptr;
    session->onRetry = nullptr;
    session->onCancel = nullptr;
    session->onShareSelection = nullptr;
    session->onDelete = nullptr;
    session->onExpire = nullptr;
    session->onLimitDownloads = nullptr;
    session->onShowHistory = nullptr;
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
    if (!m_account->publish())
        qCWarning(lcApp, "Cannot publish the account on the session bus");
    m_account->account().start();
}

void FinderService::installTransferMenu()
{
    m_transferMenu = std::make_unique<TransferMenu>(*m_transfers, *m_updates, m_account->account(),
                                                    *pasteboard, *workspace, *alerts);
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
    m_account->account().stop();
    m_updates->applicationWillTerminate();
}

void FinderService::applicationShouldHandleReopen()
{
    qCInfo(lcApp, "Reopen requested");
    showSettings();
}

Account& FinderService::account() const
{
    return m_account->account();
}

void FinderService::showSettings(std::optional<int> tab)
{
    if (!settings)
        settings = std::make_unique<SettingsTabs>(*m_updates, m_account->account());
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

QString FinderService::shareFiles(const QStringList& paths)
{
    qCInfo(lcFinder, "Finder service invoked");
    if (paths.size() != 1)
        return QStringLiteral("Select one file in the file manager.");
    // The store shows its refusal itself; the caller hears it too, and at once.
    m_transfers->select(QUrl::fromLocalFile(paths.first()));
    return QFileInfo(paths.first()).isDir() ? Transfers::folderRefusal() : QString();
}
