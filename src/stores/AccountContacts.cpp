#include "Account.h"

#include "core/Error.h"
#include "services/AccountAPI.h"

#include <QPointer>

namespace {

QCoro::Task<> refreshContacts(QPointer<Account> account, AccountAPI api,
                              std::function<void(const AccountState&)> apply)
{
    std::optional<AccountState> state;
    try {
        state = co_await api.account();
    } catch (const Error&) {
        co_return; // tried again at the next refresh
    }
    if (account)
        apply(*state);
}

} // namespace

QCoro::Task<> Account::contactAdd(QString email)
{
    if (!m_saved)
        co_return;
    QPointer<Account> self(this);
    const quint64 generation = m_generation;
    const AccountState state = co_await AccountAPI(m_saved->server, m_saved->token).contactAdd(email);
    // A list of an earlier sign-in must not show under a later one.
    if (self && generation == m_generation)
        setContacts(state.contacts);
}

QCoro::Task<> Account::contactRemove(QString email)
{
    if (!m_saved)
        co_return;
    QPointer<Account> self(this);
    const quint64 generation = m_generation;
    const AccountState state = co_await AccountAPI(m_saved->server, m_saved->token).contactRemove(email);
    if (self && generation == m_generation)
        setContacts(state.contacts);
}

void Account::refresh()
{
    if (!m_saved)
        return;
    QPointer<Account> self(this);
    refreshContacts(self, AccountAPI(m_saved->server, m_saved->token), [self](const AccountState& state) {
        // The user may have signed out, or in as someone else, meanwhile.
        if (self && self->m_email && *self->m_email == state.email)
            self->setContacts(state.contacts);
    });
}
