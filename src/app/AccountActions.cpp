#include "app/AccountActions.h"

#include "app/AccountCommand.h"
#include "app/SendCommand.h"
#include "core/Error.h"
#include "services/AccountAPI.h"
#include "stores/Account.h"

#include <QPointer>

namespace {

QCoro::Task<QString> contactsAfter(QCoro::Task<> work, QPointer<Account> account)
{
    co_await std::move(work);
    co_return account ? AccountCommand::contactsJson(account->contacts()) : QString();
}

QCoro::Task<QString> freshContacts(std::optional<AccountAPI> api)
{
    if (!api)
        throw Error(QStringLiteral("Not signed in."));
    const AccountState state = co_await api->account();
    co_return AccountCommand::contactsJson(state.contacts);
}

// Fails when awaited, as the store's own refusals do.
QCoro::Task<QString> notSignedIn()
{
    throw Error(QStringLiteral("Not signed in."));
    co_return QString();
}

} // namespace

QCoro::Task<QString> AccountActions::afterward(QCoro::Task<> work)
{
    return contactsAfter(std::move(work), &m_account);
}

QCoro::Task<QString> AccountActions::signIn(QString email, QString code)
{
    return afterward(m_account.signIn(email, code));
}

QCoro::Task<QString> AccountActions::signOut()
{
    return afterward(m_account.signOut());
}

QString AccountActions::email()
{
    return m_account.email().value_or(QString());
}

QCoro::Task<QString> AccountActions::contacts()
{
    std::optional<AccountAPI> api;
    if (const auto& saved = m_account.saved())
        api = AccountAPI(saved->server, saved->token);
    m_account.refresh();
    return freshContacts(std::move(api));
}

QString AccountActions::knownContacts()
{
    return AccountCommand::contactsJson(m_account.contacts());
}

QCoro::Task<QString> AccountActions::contactAdd(QString email)
{
    if (!m_account.saved())
        return notSignedIn();
    return afterward(m_account.contactAdd(email));
}

QCoro::Task<QString> AccountActions::contactRemove(QString email)
{
    if (!m_account.saved())
        return notSignedIn();
    return afterward(m_account.contactRemove(email));
}

void AccountActions::send(const QString& to, const QString& source, const QStringList& values)
{
    SendCommand::start(m_account, to, source, values);
}

void AccountActions::cancelSend(const QString& to)
{
    m_account.cancelSend(to);
}
