#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class Account;
class AllUploadsWindow;
class AccountService;
class Alerts;
class Banner;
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

// The app's single long-lived controller: owns the stores, runs the launch steps in
// order and the termination steps on quit.
class FinderService : public QObject
{
    Q_OBJECT
public:
    explicit FinderService(SessionService* session, QObject* parent = nullptr);
    ~FinderService() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Another launch of the app, or a click on the running one.
    void applicationShouldHandleReopen();
    // Empty when the files were taken, otherwise the reason for the user.
    QString shareFiles(const QStringList& paths);

    // <XDG_DATA_HOME>/Velloq/<name>
    static QString dataFile(const QString& name);

    Transfers& transfers() const { return *m_transfers; }
    Updates& updates() const { return *m_updates; }
    Account& account() const;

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

private:
    void installTransferMenu();
    // Made on first use, so that quitting before launch still stops a real one.
    FinderShortcut& shortcut();
    void publishTransfers();

    SessionService* session;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<Alerts> alerts;
    std::unique_ptr<CopyNotice> notice;
    std::unique_ptr<Transfers> m_transfers;
    std::unique_ptr<Updates> m_updates;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Thumbnails> thumbnails;
    QSet<QString> announcedActive;
    std::unique_ptr<AccountService> m_account;
    std::unique_ptr<SettingsTabs> settings;
    std::unique_ptr<UpdateCheckDialog> updateCheck;
    std::unique_ptr<HotKey> hotKey;
    std::unique_ptr<FinderShortcut> m_shortcut;
    std::unique_ptr<TrayItem> tray;
    std::unique_ptr<TransferMenu> m_transferMenu;
    std::unique_ptr<NotificationCenter> uploadNotifications;
    std::unique_ptr<UploadNotifier> uploadNotifier;
    std::unique_ptr<UploadResumer> resumer;
    std::unique_ptr<AllUploadsWindow> allUploads;
};
