#include "Account.h"

#include "core/Error.h"
#include "core/JsonFile.h"
#include "core/Log.h"
#include "services/AccountAPI.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

QByteArray Account::archiveJson(const QString& email, const QUrl& server, const QList<Contact>& contacts)
{
    QJsonObject object{{QStringLiteral("email"), email},
                       {QStringLiteral("server"), server.toString(QUrl::FullyEncoded)}};
    QJsonArray list;
    for (const Contact& contact : contacts)
        list.append(contact.toJson());
    if (!list.isEmpty())
        object.insert(QStringLiteral("contacts"), list);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void Account::archiveContacts()
{
    // Only over the file of the sign-in in effect; the sign-in writes it with the list itself.
    if (!m_saved || m_archivedKey != tokenKey(m_saved->server, m_saved->email))
        return;
    try {
        JsonFile::write(m_archive, archiveJson(m_saved->email, m_saved->server, m_contacts));
    } catch (const Error& error) {
        qCCritical(lcAccount, "Account unavailable: %s", qUtf8Printable(error.description()));
    }
}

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
