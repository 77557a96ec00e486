#include "views/TransferMenu.h"

#include "core/Contact.h"
#include "core/Exchange.h"
#include "core/MenuName.h"
#include "core/RelativeDate.h"
#include "platform/Alerts.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"
#include "stores/Account.h"
#include "views/ExchangeItem.h"
#include "views/MenuIcons.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>

// The contact section: a row per contact to send the clipboard to, each with a submenu of
// what was exchanged with them, and the invitations to answer.

using MenuName::literal;

namespace {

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

void TransferMenu::makeContactItems()
{
    m_contactsSeparator = separator();
    m_contactsHeader = header(QStringLiteral("Send Clipboard To"));
    m_addContacts = new QAction(QStringLiteral("Add Contacts…"), m_menu.get());
    connect(m_addContacts, &QAction::triggered, this, &TransferMenu::addContactsRequested);
}

void TransferMenu::addContacts(QList<QAction*>& items)
{
    m_contactRows.begin();
    if (m_account.email()) {
        m_account.refresh();
        items.append({m_contactsSeparator, m_contactsHeader});
        QHash<QString, QList<Exchange>> histories;
        for (const Exchange& exchange : m_account.exchanges())
            histories[exchange.contact].append(exchange);
        for (const Contact& contact : m_account.contacts()) {
            if (QAction* item = contactItem(contact, histories.value(contact.email)))
                items.append(item);
        }
        if (m_contactRows.isEmpty())
            items.append(m_addContacts);
    }
    m_contactRows.end();
}

QAction* TransferMenu::contactItem(const Contact& contact, const QList<Exchange>& history)
{
    ContactRow row;
    row.contact = contact;
    if (const auto progress = m_account.sending().constFind(contact.email);
        progress != m_account.sending().cend())
        row.percent = int(*progress * 100);
    row.history = history;
    if (QAction* kept = m_contactRows.keep(contact.email, [&](const ContactRow& last) {
            return last.contact == row.contact && last.percent == row.percent && last.history == row.history;
        }))
        return kept;
    row.action = newContactItem(contact);
    if (!row.action)
        return nullptr;
    if (row.action->menu())
        row.menu = row.action->menu();
    return m_contactRows.add(contact.email, std::move(row));
}

QAction* TransferMenu::newContactItem(const Contact& contact)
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
    ContactRow* row =
        m_contactRows.find(email, [menu](const ContactRow& shown) { return shown.menu == menu; });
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
