#include "app/AccountService.h"

#include "app/AccountCalls.h"
#include "app/BusReply.h"
#include "core/Error.h"

AccountService::AccountService(AccountCalls& calls, QObject* parent) : QObject(parent), m_calls(calls) {}

AccountService::~AccountService()
{
    if (m_published)
        QDBusConnection::sessionBus().unregisterObject(QLatin1String(objectPath));
}

bool AccountService::publish(QDBusConnection bus)
{
    m_published =
        bus.registerObject(QLatin1String(objectPath), this,
                           QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
    return m_published;
}

void AccountService::announceSendProgress(const QString& to, double progress)
{
    emit SendProgress(to, progress);
}

void AccountService::announceSendEnded(const QString& to, bool succeeded, const QString& body)
{
    emit SendEnded(to, succeeded, body);
}

template <typename Task> void AccountService::answerLater(Task work)
{
    setDelayedReply(true);
    BusReply::when(connection(), message(), std::move(work));
}

void AccountService::SignIn(const QString& email, const QString& code)
{
    answerLater(m_calls.signIn(email, code));
}

void AccountService::SignOut()
{
    answerLater(m_calls.signOut());
}

QString AccountService::Email()
{
    return m_calls.email();
}

QString AccountService::KnownContacts()
{
    return m_calls.knownContacts();
}

QString AccountService::Contacts()
{
    answerLater(m_calls.contacts());
    return {};
}

QString AccountService::ContactAdd(const QString& email)
{
    answerLater(m_calls.contactAdd(email));
    return {};
}

QString AccountService::ContactRemove(const QString& email)
{
    answerLater(m_calls.contactRemove(email));
    return {};
}

void AccountService::Send(const QString& to, const QString& source, const QStringList& values)
{
    try {
        m_calls.send(to, source, values);
    } catch (const Error& error) {
        sendErrorReply(QLatin1String(BusReply::errorName), error.description());
    }
}

void AccountService::CancelSend(const QString& to)
{
    m_calls.cancelSend(to);
}
