/*
 * Restores the signed-in account from its archive file and the credential store, then starts and
 * stops its background work. The constructor reads the archive and launches load(), a coroutine
 * that obtains the token and may finish later; a start() arriving before that is held in
 * m_startRequested. Comparing m_generation before and after a wait tells load() whether its data
 * is still current. The setters store state and emit the matching signal.
 */
#include "Account.h"

#include "core/CancelToken.h"
#include "core/Error.h"
#include "core/JsonFile.h"
#include "core/Log.h"
#include "platform/CredentialStore.h"
#include "services/AccountAPI.h"
#include "services/Notifier.h"
#include "services/Preferences.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

Account::Account(QString archive, CredentialStore& credentials, NotificationCenter& notifications,
                 Banner& banner, Workspace& workspace, QObject* parent)
    : QObject(parent), m_credentials(credentials),
      m_notifier(std::make_unique<Notifier>(notifications, banner, workspace)), m_archive(std::move(archive))
{
    QJsonObject object;
    try {
        const QJsonDocument document = QJsonDocument::fromJson(JsonFile::read(m_archive));
        // Malformed JSON does not throw: the document is null and the object empty, which the
        // checks below treat as signed out.
        object = document.object();
    } catch (const Error&) {
        // Not signed in yet, or a file we cannot read: signed out, file left alone.
    }
    const QJsonValue email = object.value(QLatin1String("email"));
    const QJsonValue server = object.value(QLatin1String("server"));
    const QUrl serverUrl(server.toString(), QUrl::StrictMode);
    // A missing server gives an empty, invalid URL, and one without a scheme counts as relative;
    // both mean signed out.
    if (!email.isString() || !server.isString() || !serverUrl.isValid() || serverUrl.isRelative()) {
        loadExchanges();
        m_loaded = true;
        return;
    }
    m_archivedKey = tokenKey(serverUrl, email.toString());
    const QJsonValue token = object.value(QLatin1String("token"));
    // Shown until the service answers; who is online is not known before that.
    QList<Contact> contacts;
    for (const QJsonValue& value : object.value(QLatin1String("contacts")).toArray()) {
        if (std::optional<Contact> contact = Contact::fromJson(value.toObject())) {
            contact->online = false;
            contacts.append(*contact);
        }
    }
    // The task is discarded and the coroutine runs on by itself, so load() has to cope with this
    // object being destroyed meanwhile. An absent token tells it to ask the credential store.
    load(email.toString(), serverUrl, token.isString() ? std::optional(token.toString()) : std::nullopt,
         contacts);
}

Account::~Account()
{
    if (m_poller)
        m_poller->cancel();
}

QString Account::exchangesFile() const
{
    return QFileInfo(m_archive).absolutePath() + QStringLiteral("/Exchanges.json");
}

// Server paths "/api/" and "/api" give the same key, and an "@" in the email becomes "%40". Tokens
// are looked up by this exact text, so a changed format would no longer find those already stored.
QString Account::tokenKey(const QUrl& server, const QString& email)
{
    const QString origin = server.adjusted(QUrl::StripTrailingSlash).toString(QUrl::FullyEncoded);
    return origin + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(email));
}

// The parameters are taken by value because references to the caller's objects could dangle once
// the coroutine suspends.
QCoro::Task<> Account::load(QString email, QUrl server, std::optional<QString> fileToken,
                            QList<Contact> contacts)
{
    QPointer<Account> self(this);
    // Taken before the first wait, after which this object may be gone; the store itself must
    // outlive the coroutine.
    CredentialStore& credentials = m_credentials;
    const quint64 generation = m_generation;
    const QString service = QString::fromLatin1(tokenService);
    const QString key = tokenKey(server, email);

    std::optional<QString> token;
    if (fileToken) {
        // Written by an older version: the token moves to the credential store, and the
        // file loses it only once it is safely there.
        token = fileToken;
        bool moved = false;
        try {
            co_await credentials.write(service, key, *fileToken);
            moved = true;
        } catch (const Error& error) {
            qCCritical(lcAccount, "Account unavailable: %s", qUtf8Printable(error.description()));
        }
        // Without the generation check, a sign-in or sign-out during the wait would have its
        // archive overwritten with the old account. If this write fails, the token stays in the
        // file and is moved again at the next launch.
        if (self && moved && generation == self->m_generation) {
            try {
                JsonFile::write(self->m_archive, archiveJson(email, server, contacts));
            } catch (const Error& error) {
                qCCritical(lcAccount, "Account unavailable: %s", qUtf8Printable(error.description()));
            }
        }
    } else {
        try {
            token = co_await credentials.read(service, key);
        } catch (const Error& error) {
            qCCritical(lcAccount, "Account unavailable: %s", qUtf8Printable(error.description()));
        }
    }
    // No wait follows, so members can be used directly from here on.
    if (!self)
        co_return;

    const bool current = generation == m_generation;
    if (current) {
        // Without a token m_saved stays unset and startSignedIn() does nothing, but the exchanges
        // are loaded all the same.
        if (token && !token->isEmpty()) {
            setSaved(Saved{email, *token, server});
            setEmail(email);
            setContacts(contacts);
        }
        loadExchanges();
    } else {
        // A sign-in or sign-out came first and has already started what it needs.
        m_startRequested = false;
    }
    // Set before the signal, so a slot that calls start() is not put off again.
    m_loaded = true;
    emit loaded();
    if (m_startRequested) {
        m_startRequested = false;
        startSignedIn();
    }
}

void Account::start()
{
    if (!m_loaded) {
        m_startRequested = true;
        return;
    }
    startSignedIn();
}

void Account::startSignedIn()
{
    if (!m_saved)
        return;
    if (Preferences::isCurrent(m_saved->server)) {
        m_notifier->start();
        poll();
    } else {
        // A sign-in made against another service is dropped at launch.
        signOutLocally();
    }
}

void Account::stop()
{
    // Also withdraws a start() still waiting for load(). m_saved is kept, so a later start()
    // resumes the same account.
    m_startRequested = false;
    if (m_poller) {
        m_poller->cancel();
        setPoller(nullptr);
    }
    if (m_saved)
        AccountAPI(m_saved->server, m_saved->token).offline(1.5);
}

void Account::setEmail(std::optional<QString> email)
{
    if (email == m_email)
        return;
    m_email = std::move(email);
    emit emailChanged();
}

void Account::setContacts(QList<Contact> contacts)
{
    if (contacts == m_contacts)
        return;
    m_contacts = std::move(contacts);
    // Takes no argument, so m_contacts must already hold the new list.
    archiveContacts();
    emit contactsChanged();
}

void Account::setSending(QMap<QString, double> sending)
{
    if (sending == m_sending)
        return;
    m_sending = std::move(sending);
    emit sendingChanged();
}

void Account::setSendTasks(QHash<QString, TaskHandle> tasks)
{
    if (tasks == m_sendTasks)
        return;
    m_sendTasks = std::move(tasks);
    emit sendTasksChanged();
}

// Only replaces the handle: a running poller has to be cancelled first, as stop() does.
void Account::setPoller(TaskHandle poller)
{
    if (poller == m_poller)
        return;
    m_poller = std::move(poller);
    emit pollerChanged();
}

// Has no equality test, so observers are notified even when the list is the same.
void Account::setExchanges(QList<Exchange> exchanges)
{
    m_exchanges = std::move(exchanges);
    emit exchangesChanged();
}

// An empty value means signed out to startSignedIn() and stop(). The signal is emitted on every
// call.
void Account::setSaved(std::optional<Saved> saved)
{
    m_saved = std::move(saved);
    emit savedChanged();
}
