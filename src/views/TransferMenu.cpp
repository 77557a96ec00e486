#include "views/TransferMenu.h"

#include "core/MenuName.h"
#include "platform/TrayItem.h"
#include "services/Updates.h"
#include "stores/Transfers.h"
#include "views/MenuIcons.h"
#include "views/StatusFileDropView.h"
#include "views/StatusIcon.h"
#include "views/UploadProgressView.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QWidgetAction>

// Construction, the rebuild and its application to the menu, and the foot of the menu: the
// update item, "Share File…", "Settings…" and "Quit Velloq".

using MenuName::literal;

TransferMenu::TransferMenu(Transfers& transfers, Updates& updates, Account& account, Pasteboard& pasteboard,
                           Workspace& workspace, Alerts& alerts, QObject* parent)
    : QObject(parent), m_transfers(transfers), m_updates(updates), m_account(account),
      m_pasteboard(pasteboard), m_workspace(workspace), m_alerts(alerts), m_menu(std::make_unique<QMenu>()),
      m_progressView(new UploadProgressView), m_progressAction(new QWidgetAction(this)),
      m_progressTimer(new QTimer(this))
{
    m_menu->setToolTipsVisible(true);
    MenuIcons::plainDisabledText(m_menu.get());
    m_menu->setAccessibleName(QStringLiteral("Velloq"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TransferMenu::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TransferMenu::menuDidClose);

    makeUploadItems();
    makeContactItems();
    m_footSeparator = separator();
    m_updateItem = new QAction(m_menu.get());
    connect(m_updateItem, &QAction::triggered, this, &TransferMenu::checkForUpdates);
    m_shareFile = new QAction(QStringLiteral("Share File…"), m_menu.get());
    connect(m_shareFile, &QAction::triggered, this, &TransferMenu::shareFile);
    m_settings = new QAction(QStringLiteral("Settings…"), m_menu.get());
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settings, &QAction::triggered, this, &TransferMenu::settingsRequested);
    m_quit = new QAction(QStringLiteral("Quit Velloq"), m_menu.get());
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, &TransferMenu::quitRequested);
}

TransferMenu::~TransferMenu()
{
    // The progress row's action owns the reused view; the menu must let go of it first.
    m_menu->clear();
}

StatusIcon* TransferMenu::icon() const
{
    return m_icon;
}

QString TransferMenu::toolTip(bool takesDrops)
{
    return takesDrops ? QStringLiteral("Velloq — Drop a file to share")
                      : QStringLiteral("Velloq — Choose Share File… to share a file");
}

void TransferMenu::install(TrayItem* tray)
{
    m_icon = new StatusIcon(tray, this);
    m_icon->follow(m_transfers, m_account);
    QPointer<TransferMenu> self(this);
    connect(&m_transfers, &Transfers::transferChanged, this, &TransferMenu::recordProgress);
    connect(&m_transfers, &Transfers::activeChanged, this, [this] {
        for (const QString& id : m_transfers.active())
            recordProgress(id);
        m_rates.removeIf([this](const auto& rate) { return !m_transfers.active().contains(rate.key()); });
    });
    if (!tray) {
        m_takesDrops = false;
        return;
    }
    m_exportsMenu = tray->backend() == TrayItem::Backend::StatusNotifier;
    m_takesDrops = tray->dropTarget() != nullptr;
    tray->setToolTip(toolTip(m_takesDrops));
    if (m_takesDrops) {
        m_dropView = new StatusFileDropView(tray, this);
        m_dropView->onDrop = [self](const QUrl& file) {
            if (self)
                self->m_transfers.select(file);
        };
    }
    tray->install(m_menu.get());
}

void TransferMenu::setDetailsMenuFactory(DetailsMenuFactory factory)
{
    m_detailsFactory = std::move(factory);
    // Rows made by the previous factory (or none) are made again.
    m_factoryChanged = true;
}

void TransferMenu::menuWillOpen()
{
    menuNeedsUpdate();
    m_progressTimer->start();
}

void TransferMenu::menuDidClose()
{
    m_progressTimer->stop();
}

QAction* TransferMenu::header(const QString& title)
{
    auto* item = new QAction(title, m_menu.get());
    item->setEnabled(false);
    return item;
}

QAction* TransferMenu::separator()
{
    auto* item = new QAction(m_menu.get());
    item->setSeparator(true);
    return item;
}

void TransferMenu::menuNeedsUpdate()
{
    QList<QAction*> items;
    if (newestUploading().first)
        items.append({m_progressAction, m_progressSeparator});
    addHistory(items);
    addContacts(items);
    items.append(m_footSeparator);
    if (QAction* update = updateItem())
        items.append(update);
    // On every tray: not everyone has a file manager window open to drag from.
    items.append(m_shareFile);
    items.append({m_settings, m_quit});
    apply(items);
    // Only now does the menu let go of them.
    m_historyRows.deleteDropped();
    m_contactRows.deleteDropped();
    refreshProgress();
}

void TransferMenu::apply(const QList<QAction*>& items)
{
    const QList<QAction*> shown = m_menu->actions();
    qsizetype head = 0;
    while (head < shown.size() && head < items.size() && shown[head] == items[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < items.size() - head &&
           shown[shown.size() - 1 - tail] == items[items.size() - 1 - tail])
        ++tail;
    for (qsizetype i = head; i < shown.size() - tail; ++i)
        m_menu->removeAction(shown[i]);
    QAction* before = tail > 0 ? shown[shown.size() - tail] : nullptr;
    for (qsizetype i = head; i < items.size() - tail; ++i)
        m_menu->insertAction(before, items[i]);
}

QAction* TransferMenu::updateItem()
{
    if (const std::optional<QString>& version = m_updates.pendingVersion())
        m_updateItem->setText(QStringLiteral("Restart to Update to %1").arg(literal(*version)));
    else if (const std::optional<QString>& newer = m_updates.availableVersion();
             newer && m_updates.controller())
        m_updateItem->setText(QStringLiteral("Download Velloq %1…").arg(literal(*newer)));
    else if (m_updates.controller())
        m_updateItem->setText(QStringLiteral("Check for Updates…"));
    else
        return nullptr;
    return m_updateItem;
}

void TransferMenu::checkForUpdates()
{
    m_updates.checkForUpdates();
}

QFileDialog* TransferMenu::fileDialog() const
{
    return m_fileDialog.data();
}

void TransferMenu::shareFile()
{
    // Opens where the last shared file was: people share from the same folder again and again.
    QSettings settings(QStringLiteral("Velloq"), QStringLiteral("Velloq"));
    QString folder = settings.value(QLatin1String(shareFileFolderKey)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QFileDialog dialog(nullptr, QStringLiteral("Share File"), folder);
    dialog.setObjectName(QStringLiteral("shareFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Share"));
    m_fileDialog = &dialog;
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_fileDialog = nullptr;
    if (!chosen)
        return;
    const QString path = dialog.selectedFiles().first();
    settings.setValue(QLatin1String(shareFileFolderKey), QFileInfo(path).absolutePath());
    m_transfers.select(QUrl::fromLocalFile(path));
}
