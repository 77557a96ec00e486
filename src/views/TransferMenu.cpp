#include "views/TransferMenu.h"

#include "core/Contact.h"
#include "core/Exchange.h"
#include "core/MenuName.h"
#include "core/RelativeDate.h"
#include "core/Transfer.h"
#include "platform/Alerts.h"
#include "platform/Pasteboard.h"
#include "platform/TrayItem.h"
#include "platform/Workspace.h"
#include "services/Clock.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "stores/Transfers.h"
#include "views/ExchangeItem.h"
#include "views/MenuIcons.h"
#include "views/StatusFileDropView.h"
#include "views/StatusIcon.h"
#include "views/UploadProgressView.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>

namespace {

using MenuName::literal;

QString fileName(const QUrl& url)
{
    return QFileInfo(url.path()).fileName();
}

// "Interrupted — <reason>", or "Interrupted" when the upload stopped with the app.
QString interruptedText(const Transfer& transfer)
{
    QString text = QStringLiteral("Interrupted");
    if (transfer.error && !transfer.error->isEmpty())
        text += QStringLiteral(" — ") + *transfer.error;
    return text;
}

QCoro::Task<> addContact(QPointer<Account> account, QString email)
{
    if (!account)
        co_return;
    try {
        co_await account->contactAdd(email);
    } catch (...) {
        // The row stays as it was until the contacts change.
    }
}

} // namespace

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
    m_progressAction->setDefaultWidget(m_progressView);
    QPointer<TransferMenu> self(this);
    m_progressView->onCancel = [self](const QString& id) {
        if (!self)
            return;
        self->m_transfers.cancel(id);
        self->m_menu->hide();
    };
    m_progressTimer->setInterval(progressInterval);
    connect(m_progressTimer, &QTimer::timeout, this, &TransferMenu::refreshProgress);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TransferMenu::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TransferMenu::menuDidClose);

    m_progressSeparator = separator();
    m_pinnedHeader = header(QStringLiteral("Pinned"));
    m_pinnedSeparator = separator();
    m_recentHeader = header(QStringLiteral("Recent Uploads"));
    m_emptyHeader = header(QString());
    m_allUploads = new QAction(QStringLiteral("All Uploads…"), m_menu.get());
    connect(m_allUploads, &QAction::triggered, this, &TransferMenu::allUploadsRequested);
    m_contactsSeparator = separator();
    m_contactsHeader = header(QStringLiteral("Send Clipboard To"));
    m_addContacts = new QAction(QStringLiteral("Add Contacts…"), m_menu.get());
    connect(m_addContacts, &QAction::triggered, this, &TransferMenu::addContactsRequested);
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
    for (const HistoryRow& row : std::as_const(m_historyRows))
        delete row.details;
    for (const HistoryRow& row : std::as_const(m_spareRows))
        delete row.details;
    for (const ContactRow& row : std::as_const(m_contactRows))
        delete row.menu;
    for (const ContactRow& row : std::as_const(m_spareContacts))
        delete row.menu;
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
    watchActivity();
    QPointer<TransferMenu> self(this);
    connect(&m_transfers, &Transfers::activeChanged, this, &TransferMenu::watchActivity);
    connect(&m_transfers, &Transfers::transferChanged, this, &TransferMenu::recordProgress);
    connect(&m_transfers, &Transfers::activeChanged, this, [this] {
        for (const QString& id : m_transfers.active())
            recordProgress(id);
        m_rates.removeIf([this](const auto& rate) { return !m_transfers.active().contains(rate.key()); });
    });
    connect(&m_account, &Account::sendingChanged, this, &TransferMenu::watchActivity);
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
    Dropped dropped;
    addHistory(items, dropped);
    addContacts(items, dropped);
    items.append(m_footSeparator);
    if (QAction* update = updateItem())
        items.append(update);
    // On every tray: not everyone has a file manager window open to drag from.
    items.append(m_shareFile);
    items.append({m_settings, m_quit});
    apply(items);
    // Only now does the menu let go of them.
    qDeleteAll(dropped.actions);
    qDeleteAll(dropped.menus);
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

void TransferMenu::addHistory(QList<QAction*>& items, Dropped& dropped)
{
    for (const HistoryRow& row : std::as_const(m_spareRows)) {
        dropped.actions.append(row.action);
        dropped.menus.append(row.details);
    }
    m_spareRows.clear();
    if (m_factoryChanged) {
        for (const HistoryRow& row : std::as_const(m_historyRows)) {
            dropped.actions.append(row.action);
            dropped.menus.append(row.details);
        }
        m_historyRows.clear();
        m_factoryChanged = false;
    }

    QHash<QString, HistoryRow> rows;
    const QList<Transfer>& recent = m_transfers.recent();
    bool anyPinned = false;
    for (const Transfer& transfer : recent) {
        if (!transfer.isPinned())
            continue;
        if (!anyPinned)
            items.append(m_pinnedHeader);
        anyPinned = true;
        items.append(historyItem(transfer, rows));
    }
    if (anyPinned)
        items.append(m_pinnedSeparator);

    items.append(m_recentHeader);
    int shown = 0;
    bool more = false;
    for (const Transfer& transfer : recent) {
        if (transfer.isPinned())
            continue;
        if (shown == recentLimit) {
            more = true;
            break;
        }
        items.append(historyItem(transfer, rows));
        ++shown;
    }
    if (shown == 0) {
        m_emptyHeader->setText(!recent.isEmpty() ? QStringLiteral("No unpinned uploads")
                               : m_takesDrops    ? QStringLiteral("Drop a file on the Velloq icon")
                                                 : QStringLiteral("Choose Share File… to share a file"));
        items.append(m_emptyHeader);
    }
    // The rest of the history, beyond what the menu has room for.
    if (more)
        items.append(m_allUploads);

    // What is left was not shown this time, or its record changed.
    for (const HistoryRow& row : std::as_const(m_historyRows)) {
        dropped.actions.append(row.action);
        dropped.menus.append(row.details);
    }
    m_historyRows = std::move(rows);
}

QAction* TransferMenu::historyItem(const Transfer& transfer, QHash<QString, HistoryRow>& rows)
{
    const bool interrupted =
        transfer.status != QLatin1String("ready") && !m_transfers.active().contains(transfer.id);
    if (const auto kept = m_historyRows.find(transfer.id);
        kept != m_historyRows.end() && kept->transfer == transfer && kept->interrupted == interrupted &&
        !rows.contains(transfer.id)) {
        QAction* item = kept->action;
        rows.insert(transfer.id, std::move(*kept));
        m_historyRows.erase(kept);
        return item;
    }
    HistoryRow row;
    row.transfer = transfer;
    row.interrupted = interrupted;
    row.action = new QAction(literal(MenuName::shortName(fileName(transfer.source), MenuName::rowLimit)),
                             m_menu.get());
    if (interrupted) {
        // A row that looked finished would promise a link that does not work yet.
        row.action->setIcon(MenuIcons::warning());
        row.action->setToolTip(interruptedText(transfer));
    }
    if (m_detailsFactory && m_exportsMenu) {
        // The tray host reads the whole menu itself, without hovering.
        row.details = m_detailsFactory(transfer, m_menu.get());
        row.detailsMade = true;
        row.action->setMenu(row.details.data());
    } else if (m_detailsFactory) {
        // The real submenu is made when the row is first hovered, just before it opens.
        row.details = new QMenu(m_menu.get());
        row.action->setMenu(row.details.data());
        const QString id = transfer.id;
        QAction* item = row.action;
        connect(item, &QAction::hovered, this, [this, id, item] { makeDetails(id, item); });
    }
    QAction* item = row.action;
    if (rows.contains(transfer.id))
        m_spareRows.append(std::move(row));
    else
        rows.insert(transfer.id, std::move(row));
    return item;
}

void TransferMenu::makeDetails(const QString& id, QAction* item)
{
    auto spare = std::find_if(m_spareRows.begin(), m_spareRows.end(),
                              [item](const HistoryRow& row) { return row.action == item; });
    const auto found = m_historyRows.find(id);
    HistoryRow* row = found != m_historyRows.end() && found->action == item ? &*found
                      : spare != m_spareRows.end()                          ? &*spare
                                                                            : nullptr;
    if (!row || row->detailsMade || !m_detailsFactory)
        return;
    row->detailsMade = true;
    QMenu* standIn = row->details;
    row->details = m_detailsFactory(row->transfer, m_menu.get());
    item->setMenu(row->details.data());
    // Deferred: the stand-in may be in the middle of handling an event of its own.
    if (standIn)
        standIn->deleteLater();
}

std::pair<const Transfer*, int> TransferMenu::newestUploading() const
{
    const Transfer* first = nullptr;
    int count = 0;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (!m_transfers.active().contains(transfer.id))
            continue;
        if (!first)
            first = &transfer;
        ++count;
    }
    return {first, count};
}

void TransferMenu::recordProgress(const QString& id)
{
    if (!m_transfers.active().contains(id))
        return;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (transfer.id == id) {
            m_rates[id].record(Clock::system().now(), transfer.offset);
            return;
        }
    }
}

void TransferMenu::refreshProgress()
{
    const auto [first, count] = newestUploading();
    const QList<QAction*> items = m_menu->actions();
    const bool shown = !items.isEmpty() && items.first() == m_progressAction;
    // The row leaves the menu rather than being hidden in it: a menu does not hide the
    // view of a hidden row, which then stays painted over the rows that move up.
    if (!first) {
        if (shown) {
            m_menu->removeAction(m_progressAction);
            m_menu->removeAction(m_progressSeparator);
        }
        return;
    }
    const auto rate = m_rates.constFind(first->id);
    const qint64 now = Clock::system().now();
    if (rate != m_rates.cend())
        m_progressView->show(*first, count - 1, rate->perSecond(now), rate->isStalled(now));
    else
        m_progressView->show(*first, count - 1);
    m_progressAction->setText(literal(m_progressView->summary()));
    if (!shown) {
        QAction* top = items.isEmpty() ? nullptr : items.first();
        m_menu->insertAction(top, m_progressAction);
        m_menu->insertAction(top, m_progressSeparator);
    }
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

void TransferMenu::watchActivity()
{
    const bool busy = !m_transfers.active().isEmpty() || !m_account.sending().isEmpty();
    if (!m_icon)
        return;
    const StatusIcon::Mode mode = m_icon->mode();
    if (busy && mode != StatusIcon::Mode::busy)
        m_icon->start(StatusIcon::Mode::busy);
    else if (!busy && mode == StatusIcon::Mode::busy)
        m_icon->start(StatusIcon::Mode::done);
}

void TransferMenu::addContacts(QList<QAction*>& items, Dropped& dropped)
{
    for (const ContactRow& row : std::as_const(m_spareContacts)) {
        dropped.actions.append(row.action);
        dropped.menus.append(row.menu);
    }
    m_spareContacts.clear();
    QHash<QString, ContactRow> rows;
    if (m_account.email()) {
        m_account.refresh();
        items.append({m_contactsSeparator, m_contactsHeader});
        QHash<QString, QList<Exchange>> histories;
        for (const Exchange& exchange : m_account.exchanges())
            histories[exchange.contact].append(exchange);
        for (const Contact& contact : m_account.contacts()) {
            ContactRow row;
            row.contact = contact;
            if (const auto progress = m_account.sending().constFind(contact.email);
                progress != m_account.sending().cend())
                row.percent = int(*progress * 100);
            row.history = histories.value(contact.email);
            const auto kept = m_contactRows.find(contact.email);
            if (kept != m_contactRows.end() && !rows.contains(contact.email) &&
                kept->contact == row.contact && kept->percent == row.percent &&
                kept->history == row.history) {
                items.append(kept->action);
                rows.insert(contact.email, std::move(*kept));
                m_contactRows.erase(kept);
                continue;
            }
            row.action = contactItem(contact);
            if (!row.action)
                continue;
            if (row.action->menu())
                row.menu = row.action->menu();
            items.append(row.action);
            if (rows.contains(contact.email))
                m_spareContacts.append(std::move(row));
            else
                rows.insert(contact.email, std::move(row));
        }
        if (rows.isEmpty() && m_spareContacts.isEmpty())
            items.append(m_addContacts);
    }
    for (const ContactRow& row : std::as_const(m_contactRows)) {
        dropped.actions.append(row.action);
        dropped.menus.append(row.menu);
    }
    m_contactRows = std::move(rows);
}

QAction* TransferMenu::contactItem(const Contact& contact)
{
    const QString email = contact.email;
    if (contact.status == QLatin1String("active")) {
        auto* row = new QAction(literal(email), m_menu.get());
        row->setMenu(contactMenu(email));
        row->setIcon(MenuIcons::presenceDot(contact.online));
        row->setToolTip(
            contact.online
                ? QStringLiteral("Online: the content goes straight to their clipboard.")
                : QStringLiteral("Offline: they get it when Velloq is next open on their computer."));
        row->setData(email);
        return row;
    }
    if (contact.status == QLatin1String("incoming")) {
        auto* row =
            new QAction(QStringLiteral("Add %1 to Exchange Content").arg(literal(email)), m_menu.get());
        row->setData(email);
        connect(row, &QAction::triggered, this, [this, email] { acceptContact(email); });
        return row;
    }
    if (contact.status == QLatin1String("waiting")) {
        auto* row =
            new QAction(QStringLiteral("%1 (has not added you yet)").arg(literal(email)), m_menu.get());
        row->setData(email);
        row->setEnabled(false);
        return row;
    }
    return nullptr;
}

QMenu* TransferMenu::contactMenu(const QString& email)
{
    auto* menu = new QMenu(m_menu.get());
    menu->setToolTipsVisible(true);
    MenuIcons::plainDisabledText(menu);
    // Its rows are made only when it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, email] { contactMenuWillOpen(menu, email); });
    return menu;
}

void TransferMenu::contactMenuWillOpen(QMenu* menu, const QString& email)
{
    ContactRow* row = nullptr;
    if (const auto found = m_contactRows.find(email); found != m_contactRows.end() && found->menu == menu)
        row = &*found;
    for (ContactRow& spare : m_spareContacts) {
        if (spare.menu == menu)
            row = &spare;
    }
    if (!row)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList dates;
    for (const Exchange& exchange : std::as_const(row->history))
        dates.append(RelativeDate::shortText(exchange.date, now));
    if (!menu->actions().isEmpty() && dates == row->dates)
        return;
    menu->clear();
    row->dates = dates;
    fillContactMenu(menu, *row);
}

void TransferMenu::fillContactMenu(QMenu* menu, const ContactRow& row)
{
    const QString email = row.contact.email;
    if (row.percent) {
        QAction* cancel = menu->addAction(MenuIcons::symbol(QStringLiteral("xmark.circle")),
                                          QStringLiteral("Cancel Sending (%1%)").arg(*row.percent));
        cancel->setData(email);
        connect(cancel, &QAction::triggered, this, [this, email] { cancelSending(email); });
    } else {
        QAction* send = menu->addAction(MenuIcons::symbol(QStringLiteral("paperplane")),
                                        QStringLiteral("Send Clipboard"));
        send->setData(email);
        connect(send, &QAction::triggered, this, [this, email] { sendClipboard(email); });
    }
    menu->addSeparator();
    if (row.history.isEmpty())
        menu->addAction(QStringLiteral("Nothing exchanged yet"))->setEnabled(false);
    for (const Exchange& exchange : row.history)
        menu->addAction(exchangeItem(exchange, menu));
}

QWidgetAction* TransferMenu::exchangeItem(const Exchange& exchange, QMenu* parent)
{
    const bool tracked = exchange.sent && exchange.messageId.has_value();
    const bool delivered = exchange.delivered.value_or(false);
    ExchangeItem::Content content;
    content.icon =
        MenuIcons::symbol(exchange.sent ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"));
    content.title = exchange.title();
    if (tracked)
        content.check =
            delivered ? MenuIcons::green(parent->palette()) : MenuIcons::tertiaryText(parent->palette());
    content.date = RelativeDate::shortText(exchange.date, QDateTime::currentDateTimeUtc());

    QString tip;
    if (tracked)
        tip = delivered ? QStringLiteral("Received by %1. ").arg(exchange.contact)
                        : QStringLiteral("On the server, not received yet. ");
    if (exchange.text)
        tip += QStringLiteral("Click to copy this text again.");
    else if (!exchange.files.isEmpty())
        tip += QStringLiteral("Click to show in the file manager.");

    auto* row = new ExchangeItem(content);
    row->setToolTip(tip);
    row->setAccessibleDescription(exchange.sent ? QStringLiteral("Sent") : QStringLiteral("Received"));
    const QUuid id = exchange.id;

    auto* action = new QWidgetAction(parent);
    // Return on the current row and the tray host's exported menu trigger the action, a
    // click the row: both end here.
    connect(action, &QAction::triggered, this, [this, id] { openExchange(id); });
    row->onChoose = [action = QPointer<QWidgetAction>(action)] {
        if (action)
            action->trigger();
    };
    action->setDefaultWidget(row);
    action->setText(literal(row->text()));
    action->setToolTip(tip);
    action->setData(id);
    // The action passes its state on to the row.
    action->setEnabled(exchange.text.has_value() || !exchange.files.isEmpty());
    return action;
}

void TransferMenu::sendClipboard(const QString& email)
{
    m_account.send(email);
}

void TransferMenu::cancelSending(const QString& email)
{
    m_account.cancelSend(email);
}

void TransferMenu::openExchange(const QUuid& id)
{
    const QList<Exchange>& all = m_account.exchanges();
    const auto it = std::find_if(all.cbegin(), all.cend(), [&](const Exchange& e) { return e.id == id; });
    if (id.isNull() || it == all.cend())
        return;
    if (it->text) {
        m_pasteboard.setString(*it->text);
        return;
    }
    QList<QUrl> present;
    for (const QUrl& file : it->files) {
        if (file.isLocalFile() && QFileInfo::exists(file.toLocalFile()))
            present.append(file);
    }
    if (!present.isEmpty())
        m_workspace.reveal(present);
    else
        m_alerts.show(QStringLiteral("These files are no longer where they were."));
}

void TransferMenu::acceptContact(const QString& email)
{
    addContact(&m_account, email);
}
