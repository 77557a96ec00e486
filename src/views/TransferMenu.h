#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "core/Contact.h"
#include "core/Exchange.h"
#include "core/Transfer.h"
#include "core/TransferRate.h"
#include "views/MenuRows.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Account;
class Alerts;
class Pasteboard;
class QAction;
class QFileDialog;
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

// The tray icon's menu, rebuilt from the stores each time it is about to show: the
// running upload, pinned and recent uploads, the contacts to send the clipboard to, the
// update item, "Settings…" and "Quit Velloq". A rebuild keeps the rows whose record is
// unchanged (with their submenus) and touches only the part of the menu that differs.
// While it is open only the progress row refreshes, four times a second. The icon it
// installs follows the uploads and sends by itself (StatusIcon::follow). Main thread only.
//
// One type over three files: TransferMenu.cpp builds the menu, assembles each rebuild and
// holds the foot (the update item, "Share File…", "Settings…", "Quit Velloq");
// TransferMenuUploads.cpp the progress row and the upload rows with their details;
// TransferMenuContacts.cpp the contact section. A new fixed row is made once, in the
// constructor for the foot or in its section's make…Items(), and listed where
// menuNeedsUpdate() or the section's add…() assembles the items; rows made from records
// live in a MenuRows, which keeps them while their record is the same.
class TransferMenu : public QObject
{
    Q_OBJECT
public:
    // Builds the submenu of an upload row, once the row is first hovered or chosen by key
    // (until then the row holds an empty stand-in), or with the row where the tray host
    // shows the menu's exported form. The menu it returns belongs to the status
    // menu, which deletes it at the first rebuild that finds the row's record changed or gone.
    using DetailsMenuFactory = std::function<QMenu*(const Transfer& transfer, QWidget* parent)>;

    // Unpinned uploads shown under "Recent Uploads".
    static constexpr int recentLimit = 8;
    static constexpr int progressInterval = 250;

    // The collaborators must outlive the menu.
    TransferMenu(Transfers& transfers, Updates& updates, Account& account, Pasteboard& pasteboard,
                 Workspace& workspace, Alerts& alerts, QObject* parent = nullptr);
    ~TransferMenu() override;

    // Once at launch: the icon following the activity, its tool tip and drop target, and the
    // menu on `tray` (null: only the menu and the icon).
    void install(TrayItem* tray);
    void setDetailsMenuFactory(DetailsMenuFactory factory);

    QMenu* menu() const { return m_menu.get(); }
    StatusIcon* icon() const;
    UploadProgressView* progressView() const { return m_progressView; }
    // Whether files can be dropped on the icon; where they cannot, the texts that would say
    // so point to "Share File…" (on the menu of every tray) instead.
    bool takesDrops() const { return m_takesDrops; }
    // The "Share File…" dialog while it is open.
    QFileDialog* fileDialog() const;

    // Rebuilds every item from the stores.
    void menuNeedsUpdate();
    // Shows the newest running upload in the first row, or hides the row and its separator.
    void refreshProgress();

    // The item actions, also for tests.
    void sendClipboard(const QString& email);
    void cancelSending(const QString& email);
    void openExchange(const QUuid& id);
    void acceptContact(const QString& email);
    void checkForUpdates();
    // "Share File…": a file dialog, opening in the folder of the last file shared so (the home
    // folder the first time), whose file is shared as if dropped.
    void shareFile();

    static QString toolTip(bool takesDrops);
    // The settings key of the folder "Share File…" opens in.
    static constexpr char shareFileFolderKey[] = "shareFileFolder";

signals:
    // "Settings…" was chosen.
    void settingsRequested();
    // "Add Contacts…" was chosen: the settings window's account pane manages contacts.
    void addContactsRequested();
    // "Quit Velloq" was chosen.
    void quitRequested();
    // "All Uploads…" was chosen.
    void allUploadsRequested();

private:
    // Construction, the rebuild and the foot of the menu (TransferMenu.cpp).
    void menuWillOpen();
    void menuDidClose();
    QAction* header(const QString& title);
    QAction* separator();
    QAction* updateItem();
    // Makes the menu show `items` in order, moving only what differs from what it shows.
    void apply(const QList<QAction*>& items);

    // The upload rows and their details (TransferMenuUploads.cpp).
    // An upload row as last built; kept while its record stays the same.
    struct HistoryRow
    {
        Transfer transfer;
        // Neither complete nor running: marked as such.
        bool interrupted = false;
        QAction* action = nullptr;
        QPointer<QMenu> details;
        bool detailsMade = false;
    };
    // The progress row's parts and the section's fixed rows, made once.
    void makeUploadItems();
    // The newest running upload and how many run.
    std::pair<const Transfer*, int> newestUploading() const;
    // Follows the running uploads' progress, open or closed, for their rate.
    void recordProgress(const QString& id);
    void addHistory(QList<QAction*>& items);
    QAction* historyItem(const Transfer& transfer);
    void makeDetails(const QString& id, QAction* item);

    // The contact section (TransferMenuContacts.cpp).
    // A contact row and what its submenu shows; kept while none of it changes.
    struct ContactRow
    {
        Contact contact;
        std::optional<int> percent;
        QList<Exchange> history;
        QAction* action = nullptr;
        QPointer<QMenu> menu;
        // The exchange rows' dates at the last filling: they age between openings.
        QStringList dates;
    };
    // The section's fixed rows, made once.
    void makeContactItems();
    void addContacts(QList<QAction*>& items);
    // The row of `contact`: the one last built while all it shows is the same, else a new one.
    QAction* contactItem(const Contact& contact, const QList<Exchange>& history);
    // Null for a contact in no state the menu lists.
    QAction* newContactItem(const Contact& contact);
    QMenu* contactMenu(const QString& email);
    void contactMenuWillOpen(QMenu* menu, const QString& email);
    void fillContactMenu(QMenu* menu, const ContactRow& row);
    QWidgetAction* exchangeItem(const Exchange& exchange, QMenu* parent);

    Transfers& m_transfers;
    Updates& m_updates;
    Account& m_account;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    Alerts& m_alerts;

    std::unique_ptr<QMenu> m_menu;
    MenuRows<HistoryRow> m_historyRows{&HistoryRow::details};
    MenuRows<ContactRow> m_contactRows{&ContactRow::menu};
    DetailsMenuFactory m_detailsFactory;
    bool m_factoryChanged = false;
    bool m_exportsMenu = false;
    // The items every build shows or leaves out, made once.
    QAction* m_progressSeparator;
    QAction* m_pinnedHeader;
    QAction* m_pinnedSeparator;
    QAction* m_recentHeader;
    QAction* m_emptyHeader;
    QAction* m_allUploads;
    QAction* m_contactsSeparator;
    QAction* m_contactsHeader;
    QAction* m_addContacts;
    QAction* m_footSeparator;
    QAction* m_updateItem;
    QAction* m_shareFile;
    QAction* m_settings;
    QAction* m_quit;
    QPointer<StatusIcon> m_icon;
    QPointer<StatusFileDropView> m_dropView;
    UploadProgressView* m_progressView;
    QWidgetAction* m_progressAction;
    QTimer* m_progressTimer;
    QHash<QString, TransferRate> m_rates;
    bool m_takesDrops = false;
    QPointer<QFileDialog> m_fileDialog;
};
