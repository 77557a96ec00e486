/*
 * Signs the account in and out, keeping the session in memory, the archive file and the keyring
 * token in step. Sign-in replaces the memory state first, then persist writes the token and after
 * it the archive, and the notifier and polling start last. Sign-in and sign-out both raise
 * m_generation, so a coroutine that resumes after a wait can compare it with the value it noted
 * and stop when its session has been replaced.
 */
#include "Account.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Error.h"
#include "core/JsonFile.h"
#include "core/Log.h"
#include "platform/CredentialStore.h"
#include "services/AccountAPI.h"
#include "services/Notifier.h"
#include "services/Preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

void logUnavailable(const QString& description)
{
    qCCritical(lcAccount, "Account unavailable: %s", qUtf8Printable(description));
}

QCoro::Task<> removeToken(CredentialStore& credentials, QString key)
{
    try {
        co_await credentials.remove(QString::fromLatin1(Account::tokenService), key);
    } catch (const Error&) {
        // Nothing to remove, or no keyring: either way nothing is left we could reach.
    }
}

} // namespace

QCoro::Task<> Account::signIn(QString email, QString code)
{
    QPointer<Account> self(this);
    const QUrl server = Preferences::server();
    const AccountState state = co_await AccountAPI(server).signIn(email, code);
    if (!self)
        co_return;
    if (!state.token || state.token->isEmpty())
        throw APIError(QStringLiteral("The server did not return a session."));

    const Saved saved{state.email, *state.token, server};
    // Another address's token would otherwise stay behind in the keyring for good.
    if (m_saved && tokenKey(m_saved->server, m_saved->email) != tokenKey(server, saved.email))
        removeToken(m_credentials, tokenKey(m_saved->server, m_saved->email));
    ++m_generation;
    const quint64 generation = m_generation;
    if (m_poller) {
        m_poller->cancel();
        setPoller(nullptr);
    }
    setSaved(saved);
    setEmail(saved.email);
    setContacts(state.contacts);

    co_await persist(saved);
    if (!self || generation != m_generation)
        co_return;
    m_notifier->start();
    poll();
}

QCoro::Task<> Account::persist(Saved saved)
{
    QPointer<Account> self(this);
    CredentialStore& credentials = m_credentials;
    const quint64 generation = m_generation;
    const QString archive = m_archive;
    const QString key = tokenKey(saved.server, saved.email);
    try {
        co_await credentials.write(QString::fromLatin1(tokenService), key, saved.token);
        // Comparing keys spares a newer sign-in with the same server and address: it uses the same
        // keyring entry, so removing that would delete the new session's token.
        if (!self || generation != self->m_generation) {
            // Signed out (or in again) while the keyring worked: this token is not wanted.
            if (!self || !self->m_saved || tokenKey(self->m_saved->server, self->m_saved->email) != key)
                co_await removeToken(credentials, key);
            co_return;
        }
        // Written after the token, so that a keyring failure, which jumps to the handler, leaves
        // no new archive without its token.
        JsonFile::write(archive, archiveJson(saved.email, saved.server, self->m_contacts));
        m_archivedKey = key;
    } catch (const Error& error) {
        logUnavailable(error.description());
    }
}

QCoro::Task<> Account::signOut()
{
    std::optional<QCoro::Task<>> request;
    // Built before signOutLocally clears m_saved, which holds the server and token. QCoro tasks
    // start at once, so the request is already under way while the local state is cleared.
    if (m_saved)
        request = AccountAPI(m_saved->server, m_saved->token).sessionDelete();
    QCoro::Task<> local = signOutLocally();
    if (request)
        co_await std::move(*request);
    co_await std::move(local);
}

QCoro::Task<> Account::signOutLocally()
{
    CredentialStore& credentials = m_credentials;
    // With no session in memory, the key noted by persist still leads to the entry to remove.
    std::optional<QString> key = m_archivedKey;
    if (m_saved)
        key = tokenKey(m_saved->server, m_saved->email);
    m_archivedKey.reset();

    // Raised before the first wait, so a persist still waiting on the keyring finds itself
    // outdated and takes back the token it wrote.
    ++m_generation;
    m_startRequested = false;
    if (m_poller) {
        m_poller->cancel();
        setPoller(nullptr);
    }
    setSaved(std::nullopt);
    setEmail(std::nullopt);
    setContacts({});
    setExchanges({});
    QFile::remove(m_archive);
    QFile::remove(exchangesFile());
    if (key)
        co_await removeToken(credentials, *key);
}
