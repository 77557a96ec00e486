#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Account;
class Alerts;
class Pasteboard;
class QAction;
class QMenu;
class QTimer;
class QWidget;
class QWidgetAction;
class StatusFileDropView;
class StatusIcon;
class TrayItem;
class Transfers;
class UploadProgressView;
class Updates;
class Workspace;
struct Contact;
struct Exchange;
struct Transfer;

// The tray icon's menu, rebuilt from the stores each time it is about to show: the
// running upload, pinned and recent uploads, the contacts to send the clipboard to, the
// update item, "Settings…" and "Quit Velloq". While it is open only the progress row
// refreshes, four times a second. Independently it switches the icon between idle, busy
// and done as uploads and sends start and end. Main thread only.
class TransferMenu : public QObject
{
    Q_OBJECT
public:
    // Builds the submenu of an upload row; the menu it returns belongs to the rebuild that
    // asked for it and is deleted at the next one.
    using DetailsMenuFactory = std::function<QMenu*(const Transfer& transfer, QWidget* parent)>;

    // Unpinned uploads shown under "Recent Uploads".
    static constexpr int recentLimit = 8;
    static constexpr int progressInterval = 250;

    // The collaborators must outlive the menu.
    TransferMenu(Transfers& transfers, Updates& updates, Account& account, Pasteboard& pasteboard,
                 Workspace& workspace, Alerts& alerts, QObject* parent = nullptr);
    ~TransferMenu() override;

    // Once at launch: the icon, its tool tip and drop target, the activity watch, and the
    // menu on `tray` (null: only the menu and the watch).
    void install(TrayItem* tray);
    void setDetailsMenuFactory(DetailsMenuFactory factory);

    QMenu* menu() const { return m_menu.get(); }
    StatusIcon* icon() const;
    UploadProgressView* progressView() const { return m_progressView; }
    // Adds "Share File…", the stand-in for drops where the tray takes none.
    bool offersFileDialog() const { return m_offersFileDialog; }
    void setOffersFileDialog(bool on) { m_offersFileDialog = on; }

    // Rebuilds every item from the stores.
    void menuNeedsUpdate();
    // Shows the newest running upload in the first row, or hides the row and its separator.
    void refreshProgress();
    // Busy while anything uploads or sends; done once, when the last of them ends.
    void watchActivity();

    // The item actions, also for tests.
    void sendClipboard(const QString& email);
    void cancelSending(const QString& email);
    void openExchange(const QUuid& id);
    void acceptContact(const QString& email);
    void checkForUpdates();
    // "Share File…": a file dialog whose file is shared as if dropped.
    void shareFile();

    static QString toolTip();

signals:
    // "Settings…" was chosen.
    void settingsRequested();
    // "Add Contacts…" was chosen: the settings window's account pane manages contacts.
    void addContactsRequested();
    // "Quit Velloq" was chosen.
    void quitRequested();

private:
    void menuWillOpen();
    void menuDidClose();
    QAction* header(const QString& title);
    QAction* historyItem(const Transfer& transfer);
    void addContacts();
    QAction* contactItem(const Contact& contact);
    QMenu* contactMenu(const QString& email);
    void fillContactMenu(QMenu* menu, const QString& email, std::optional<int> percent,
                         const QList<Exchange>& history);
    QWidgetAction* exchangeItem(const Exchange& exchange, QMenu* parent);
    void addUpdateItem();

    Transfers& m_transfers;
    Updates& m_updates;
    Account& m_account;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    Alerts& m_alerts;

    std::unique_ptr<QMenu> m_menu;
    // Submenus of the current build, deleted at the next.
    QList<QPointer<QMenu>> m_details;
    DetailsMenuFactory m_detailsFactory;
    QPointer<StatusIcon> m_icon;
    QPointer<StatusFileDropView> m_dropView;
    UploadProgressView* m_progressView;
    QWidgetAction* m_progressAction;
    QTimer* m_progressTimer;
    bool m_offersFileDialog = false;
};
