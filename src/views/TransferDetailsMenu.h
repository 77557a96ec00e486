#pragma once

#include "core/Share.h"
#include "core/Transfer.h"
#include "views/DeleteLinkDialog.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class AliasField;
class QAction;
class ShareAPI;
class StatsHistogram;
class Thumbnails;
class TransferPreview;
class Transfers;
class Workspace;

// The submenu of one upload row: link actions, pin, retry, cancel and delete, the custom link, when
// the link expires and how many downloads it allows (where the service offers it), size, dates, counts, the
// hourly chart and a preview of the file. Built for one record each time the status menu is rebuilt; it falls
// back to that copy when the store no longer has the record. While open it refreshes its state rows every 0.4
// s, and each opening reads the share's statistics once from the service the upload went to. Main thread
// only.
class TransferDetailsMenu : public QMenu
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshInterval{400};
    // File names longer than this are shown in full above the actions.
    static constexpr int nameLimit = 40;

    // The store, workspace and thumbnails must outlive the menu's use of them; the store is
    // held weakly.
    TransferDetailsMenu(const Transfer& transfer, Transfers& transfers, Workspace& workspace,
                        Thumbnails& thumbnails, QWidget* parent = nullptr);
    ~TransferDetailsMenu() override;

    void menuWillOpen();
    void menuDidClose();
    // Recomputes the rows that follow the upload's state.
    void refreshProgress();
    // Starts one statistics read unless one is under way.
    void refreshStats();
    // Applies a statistics answer; nothing means it failed.
    void apply(const std::optional<Share>& share);

    void copyShareLink();
    void copyAliasLink();
    void togglePin();
    // The file's folder in the file manager, with the file selected.
    void showInFolder();
    void retry();
    void cancelUpload();
    // Closes the menus and asks, in a dialog of its own, before revoking the link.
    void deleteLink();
    // Lets the link expire `after` from now, or never; a failure shows as an alert.
    void chooseExpiry(std::optional<std::chrono::seconds> after);
    // Lets the link allow `maxDownloads` complete downloads, or any number; a failure shows as an alert.
    void chooseDownloadLimit(std::optional<qint64> maxDownloads);

    // "<label>: <date>" in the locale's abbreviated date and short time, or "<label>: Unavailable".
    static QString dateTitle(const std::optional<QDateTime>& date, const QString& label);
    // "Status: Ready", "Status: Uploading 42%" or "Status: Interrupted at 29 % — <reason>".
    static QString statusTitle(const Transfer& transfer, bool active);
    // "Expires: Never", "Expires: <date>", or "Expired: <date>" once `now` is past it.
    static QString expiryTitle(const Transfer& transfer, const QDateTime& now);
    // "Download limit: None" or "Download limit: 10".
    static QString downloadLimitTitle(const Transfer& transfer);
    // "Downloads: 3", or "Downloads: 3 (7 left)" under a limit of 10; `share` has statistics.
    static QString downloadsTitle(const Share& share);

    QAction* dateItem() const { return m_dateItem; }
    QAction* viewsItem() const { return m_viewsItem; }
    QAction* downloadsItem() const { return m_downloadsItem; }
    QAction* statusItem() const { return m_statusItem; }
    QAction* pinItem() const { return m_pinItem; }
    QAction* showInFolderItem() const { return m_showInFolderItem; }
    QAction* retryItem() const { return m_retryItem; }
    QAction* cancelItem() const { return m_cancelItem; }
    QAction* deleteItem() const { return m_deleteItem; }
    // The confirmation deleteLink opened, while it is open.
    DeleteLinkDialog* deleteDialog() const { return m_deleteDialog; }
    QAction* copyAliasItem() const { return m_copyAliasItem; }
    // The "Expires" row and its choices: Never, 1 day, 7 days, 30 days.
    QAction* expiryItem() const { return m_expiryItem; }
    const QList<QAction*>& expiryChoices() const { return m_expiryChoices; }
    // The "Download limit" row and its choices: None, 1, 10, 100.
    QAction* downloadLimitItem() const { return m_downloadLimitItem; }
    const QList<QAction*>& downloadLimitChoices() const { return m_downloadLimitChoices; }
    StatsHistogram* histogram() const { return m_histogram; }
    AliasField* aliasField() const { return m_aliasField; }
    TransferPreview* preview() const { return m_preview; }
    bool statsLoading() const { return m_statsLoading; }
    const QTimer& progressTimer() const { return m_progressTimer; }

private:
    // The store's record now, or the copy this menu was built with.
    Transfer current() const;
    QAction* addView(QWidget* view);
    void addFullName(const QString& name);
    // A submenu of exclusive choices, each with its number (or none) as its data; its row.
    QAction* addChoices(const QList<std::pair<QString, std::optional<qint64>>>& options,
                        QList<QAction*>& items, const std::function<void(std::optional<qint64>)>& choose);
    // The "Expires" and "Download limit" rows.
    void addExpiry();
    static QCoro::Task<> fetchStats(QPointer<TransferDetailsMenu> self, QUrl server, QString id);
    static QCoro::Task<> saveAlias(QPointer<Transfers> transfers, QString id, QString name);
    static QCoro::Task<> removeShare(QPointer<Transfers> transfers, QString id);
    void closeMenus();

    Transfer m_transfer;
    QPointer<Transfers> m_transfers;
    Workspace& m_workspace;
    QAction* m_showInFolderItem = nullptr;
    TransferPreview* m_preview = nullptr;
    QAction* m_dateItem = nullptr;
    QAction* m_viewsItem = nullptr;
    QAction* m_downloadsItem = nullptr;
    QAction* m_statusItem = nullptr;
    StatsHistogram* m_histogram = nullptr;
    QAction* m_pinItem = nullptr;
    QAction* m_retryItem = nullptr;
    QAction* m_cancelItem = nullptr;
    QAction* m_deleteItem = nullptr;
    QPointer<DeleteLinkDialog> m_deleteDialog;
    QAction* m_copyAliasItem = nullptr;
    QAction* m_expiryItem = nullptr;
    QList<QAction*> m_expiryChoices;
    QAction* m_downloadLimitItem = nullptr;
    QList<QAction*> m_downloadLimitChoices;
    AliasField* m_aliasField = nullptr;
    QTimer m_progressTimer;
    bool m_statsLoading = false;
};
