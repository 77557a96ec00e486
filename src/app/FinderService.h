#pragma once

#include "app/SessionCalls.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class Account;
class AccountActions;
class AccountService;
class AllUploadsWindow;
class Alerts;
class CopyNotice;
class CredentialStore;
class FinderShortcut;
class HotKey;
class NotificationCenter;
class Pasteboard;
class SessionService;
class SettingsTabs;
class Thumbnails;
class TrayItem;
class TransferMenu;
class Transfers;
class UpdateCheckDialog;
class UploadNotifier;
class UploadResumer;
class Updates;
class Workspace;

// The app's single long-lived controller and the one place it is composed: makes the
// platform backends, the stores over them and the views over those, serves the bus
// objects, runs the launch steps in order and the termination steps on quit. Main thread
// only. Its bus calls are in FinderServiceCalls.cpp.
class FinderService : public QObject, public SessionCalls
{
    Q_OBJECT
public:
    // `session` must outlive the controller; its calls reach the controller until it goes.
    explicit FinderService(SessionService* session, QObject* parent = nullptr);
    ~FinderService() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // <XDG_DATA_HOME>/Velloq/<name>
    static QString dataFile(const QString& name);

    Transfers& transfers() const { return *m_transfers; }
    Updates& updates() const { return *m_updates; }
    Account& account() const { return *m_account; }

    // Creates the settings window on first use, shows the tab (the one last shown when
    // absent), and brings the window to the front.
    void showSettings(std::optional<int> tab = std::nullopt);
    // Absent until first shown.
    SettingsTabs* settingsWindow() const { return settings.get(); }
    // Made by the launch; null before it.
    TransferMenu* transferMenu() const { return m_transferMenu.get(); }
    // Creates "All Uploads" on first use and brings it to the front.
    void showAllUploads();
    // Absent until first shown.
    AllUploadsWindow* allUploadsWindow() const { return allUploads.get(); }

    // The session bus's calls. Reopening shows the settings.
    void reopen() override;
    QString shareFiles(const QStringList& paths) override;
    QCoro::Task<QString> share(QString path) override;
    QString transfer(const QString& id) override;
    void retry(const QString& id) override;
    void cancel(const QString& id) override;
    QCoro::Task<QString> shareSelection() override;
    QCoro::Task<> deleteShare(QString id) override;
    QCoro::Task<> expire(QString id, qint64 seconds) override;
    QCoro::Task<> limitDownloads(QString id, qint64 count) override;
    void showHistory() override;

private:
    void installTransferMenu();
    // Made on first use, so that quitting before launch still stops a real one.
    FinderShortcut& shortcut();
    // The command line follows uploads and sends through the bus objects' announcements.
    void publishTransfers();
    void publishSends();
    // Refuses a call about an upload the history does not hold.
    void requireUpload(const QString& id) const;

    SessionService* session;
    // The desktop: one of each for the whole app.
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<Alerts> alerts;
    std::unique_ptr<CopyNotice> notice;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Thumbnails> thumbnails;
    // Uploads and exchanges each follow their own notifications' answers.
    std::unique_ptr<NotificationCenter> uploadNotifications;
    std::unique_ptr<NotificationCenter> exchangeNotifications;
    // The stores.
    std::unique_ptr<Transfers> m_transfers;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<Updates> m_updates;
    QSet<QString> announcedActive;
    std::unique_ptr<AccountActions> accountCalls;
    std::unique_ptr<AccountService> accountBus;
    // The views and what runs beside them.
    std::unique_ptr<SettingsTabs> settings;
    std::unique_ptr<UpdateCheckDialog> updateCheck;
    std::unique_ptr<HotKey> hotKey;
    std::unique_ptr<FinderShortcut> m_shortcut;
    std::unique_ptr<TrayItem> tray;
    std::unique_ptr<TransferMenu> m_transferMenu;
    std::unique_ptr<UploadNotifier> uploadNotifier;
    std::unique_ptr<UploadResumer> resumer;
    std::unique_ptr<AllUploadsWindow> allUploads;
};
