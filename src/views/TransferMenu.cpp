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
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>

namespace {

// Menus read a single "&" as a mnemonic marker; names and addresses are shown as they are.
QString literal(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString fileName(const QUrl& url)
{
    return QFileInfo(url.path()).fileName();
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
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        const QList<QAction*> items = m_menu->actions();
        if (items.size() >= 2 && items.first() == m_progressAction)
            refreshProgress();
    });
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TransferMenu::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TransferMenu::menuDidClose);
}

TransferMenu::~TransferMenu()
{
    // The progress row's action owns the reused view; the menu must let go of it first.
    m_menu->clear();
    qDeleteAll(m_details);
}

StatusIcon* TransferMenu::icon() const
{
    return m_icon;
}

QString TransferMenu::toolTip()
{
    return QStringLiteral("Velloq — Drop a file to share");
}

void TransferMenu::install(TrayItem* tray)
{
    m_icon = new StatusIcon(tray, this);
    watchActivity();
    QPointer<TransferMenu> self(this);
    connect(&m_transfers, &Transfers::activeChanged, this, &TransferMenu::watchActivity);
    connect(&m_account, &Account::sendingChanged, this, &TransferMenu::watchActivity);
    if (!tray) {
        m_offersFileDialog = true;
        return;
    }
    tray->setToolTip(toolTip());
    m_offersFileDialog = tray->dropTarget() == nullptr;
    if (!m_offersFileDialog) {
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
    QAction* item = m_menu->addAction(title);
    item->setEnabled(false);
    return item;
}

void TransferMenu::menuNeedsUpdate()
{
    m_menu->clear();
    qDeleteAll(m_details);
    m_details.clear();

    m_menu->addAction(m_progressAction);
    m_menu->addSeparator();
    refreshProgress();

    const QList<Transfer>& recent = m_transfers.recent();
    bool anyPinned = false;
    for (const Transfer& transfer : recent) {
        if (!transfer.isPinned())
            continue;
        if (!anyPinned)
            header(QStringLiteral("Pinned"));
        anyPinned = true;
        m_menu->addAction(historyItem(transfer));
    }
    if (anyPinned)
        m_menu->addSeparator();

    header(QStringLiteral("Recent Uploads"));
    int shown = 0;
    for (const Transfer& transfer : recent) {
        if (transfer.isPinned())
            continue;
        if (shown == recentLimit)
            break;
        m_menu->addAction(historyItem(transfer));
        ++shown;
    }
    if (shown == 0)
        header(recent.isEmpty() ? QStringLiteral("Drop a file on the Velloq icon")
                                : QStringLiteral("No unpinned uploads"));

    addContacts();
    m_menu->addSeparator();
    addUpdateItem();
    if (m_offersFileDialog)
        connect(m_menu->addAction(QStringLiteral("Share File…")), &QAction::triggered, this,
                &TransferMenu::shareFile);
    QAction* settings = m_menu->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &TransferMenu::settingsRequested);
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Velloq"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TransferMenu::quitRequested);
}

QAction* TransferMenu::historyItem(const Transfer& transfer)
{
    auto* item = new QAction(literal(MenuName::shortName(fileName(transfer.source), MenuName::rowLimit)),
                             m_menu.get());
    if (m_detailsFactory) {
        if (QMenu* details = m_detailsFactory(transfer, m_menu.get())) {
            item->setMenu(details);
            m_details.append(details);
        }
    }
    return item;
}

void TransferMenu::refreshProgress()
{
    const QList<QAction*> items = m_menu->actions();
    if (items.size() < 2 || items.first() != m_progressAction)
        return;
    const Transfer* first = nullptr;
    int count = 0;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (!m_transfers.active().contains(transfer.id))
            continue;
        if (!first)
            first = &transfer;
        ++count;
    }
    m_progressAction->setVisible(first != nullptr);
    items.at(1)->setVisible(first != nullptr);
    if (!first)
        return;
    m_progressView->show(*first, count - 1);
    m_progressAction->setText(literal(m_progressView->summary()));
}

void TransferMenu::addUpdateItem()
{
    QAction* item = nullptr;
    if (const std::optional<QString>& version = m_updates.pendingVersion())
        item = m_menu->addAction(QStringLiteral("Restart to Update to %1").arg(literal(*version)));
    else if (m_updates.controller())
        item = m_menu->addAction(QStringLiteral("Check for Updates…"));
    if (item)
        connect(item, &QAction::triggered, this, &TransferMenu::checkForUpdates);
}

void TransferMenu::checkForUpdates()
{
    m_updates.checkForUpdates();
}

void TransferMenu::shareFile()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Share File"));
    if (!path.isEmpty())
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

void TransferMenu::addContacts()
{
    if (!m_account.email())
        return;
    m_account.refresh();
    m_menu->addSeparator();
    header(QStringLiteral("Send Clipboard To"));
    bool any = false;
    for (const Contact& contact : m_account.contacts()) {
        if (QAction* row = contactItem(contact)) {
            m_menu->addAction(row);
            any = true;
        }
    }
    if (!any)
        connect(m_menu->addAction(QStringLiteral("Add Contacts…")), &QAction::triggered, this,
                &TransferMenu::addContactsRequested);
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
    m_details.append(menu);
    // What the rows show is read now; their widgets are made only if the submenu opens.
    std::optional<int> percent;
    if (const auto progress = m_account.sending().constFind(email); progress != m_account.sending().cend())
        percent = int(*progress * 100);
    QList<Exchange> history = m_account.exchanges(email);
    connect(menu, &QMenu::aboutToShow, this, [this, menu, email, percent, history = std::move(history)] {
        if (menu->actions().isEmpty())
            fillContactMenu(menu, email, percent, history);
    });
    return menu;
}

void TransferMenu::fillContactMenu(QMenu* menu, const QString& email, std::optional<int> percent,
                                   const QList<Exchange>& history)
{
    if (percent) {
        QAction* cancel = menu->addAction(MenuIcons::symbol(QStringLiteral("xmark.circle")),
                                          QStringLiteral("Cancel Sending (%1%)").arg(*percent));
        cancel->setData(email);
        connect(cancel, &QAction::triggered, this, [this, email] { cancelSending(email); });
    } else {
        QAction* send = menu->addAction(MenuIcons::symbol(QStringLiteral("paperplane")),
                                        QStringLiteral("Send Clipboard"));
        send->setData(email);
        connect(send, &QAction::triggered, this, [this, email] { sendClipboard(email); });
    }
    menu->addSeparator();
    if (history.isEmpty())
        menu->addAction(QStringLiteral("Nothing exchanged yet"))->setEnabled(false);
    for (const Exchange& exchange : history)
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
    QPointer<TransferMenu> self(this);
    row->onChoose = [self, id] {
        if (self)
            self->openExchange(id);
    };

    auto* action = new QWidgetAction(parent);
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
