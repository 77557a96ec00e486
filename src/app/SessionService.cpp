#include "app/SessionService.h"

#include "app/BusReply.h"
#include "app/SessionCalls.h"
#include "core/Error.h"
#include "core/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

SessionService::SessionService(QObject* parent) : QObject(parent) {}

SessionService::~SessionService()
{
    release();
}

void SessionService::release()
{
    if (!owned)
        return;
    owned = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QLatin1String(serviceName));
    bus.unregisterObject(QLatin1String(objectPath));
}

SessionService::Claim SessionService::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcApp, "No session bus: %s", qPrintable(bus.lastError().message()));
        return Claim::NoBus;
    }
    if (!bus.registerObject(QLatin1String(objectPath), this,
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals)) {
        qCWarning(lcApp, "Cannot export %s on the session bus", objectPath);
        return Claim::NoBus;
    }
    const auto reply = bus.interface()->registerService(QLatin1String(serviceName),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        owned = true;
        return Claim::Owned;
    }
    bus.unregisterObject(QLatin1String(objectPath));
    return Claim::Taken;
}

bool SessionService::callReopen(QString* error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(serviceName), QStringLiteral("Reopen"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage();
    return false;
}

namespace {

const QString notYet = QStringLiteral("Velloq cannot share files yet.");

} // namespace

void SessionService::refuse(const QString& message)
{
    sendErrorReply(QLatin1String(BusReply::errorName), message);
}

template <typename Call> void SessionService::answerNow(Call call)
{
    try {
        if (!m_calls)
            throw Error(notYet);
        call(*m_calls);
    } catch (const Error& error) {
        refuse(error.description());
    }
}

template <typename Call> void SessionService::answerLater(Call call)
{
    if (!m_calls)
        return refuse(notYet);
    setDelayedReply(true);
    BusReply::when(connection(), message(), call(*m_calls));
}

void SessionService::Reopen()
{
    if (m_calls)
        m_calls->reopen();
}

void SessionService::ShowHistory()
{
    if (m_calls)
        m_calls->showHistory();
}

QString SessionService::ShareFiles(const QStringList& paths)
{
    return m_calls ? m_calls->shareFiles(paths) : notYet;
}

QString SessionService::Share(const QString& path)
{
    answerLater([&](SessionCalls& calls) { return calls.share(path); });
    return {};
}

QString SessionService::Transfer(const QString& id)
{
    return m_calls ? m_calls->transfer(id) : QString();
}

void SessionService::Retry(const QString& id)
{
    answerNow([&](SessionCalls& calls) { calls.retry(id); });
}

void SessionService::Cancel(const QString& id)
{
    answerNow([&](SessionCalls& calls) { calls.cancel(id); });
}

QString SessionService::ShareSelection()
{
    if (!m_calls)
        return notYet;
    answerLater([](SessionCalls& calls) { return calls.shareSelection(); });
    return {};
}

void SessionService::Delete(const QString& id)
{
    answerLater([&](SessionCalls& calls) { return calls.deleteShare(id); });
}

void SessionService::Expire(const QString& id, qlonglong seconds)
{
    answerLater([&](SessionCalls& calls) { return calls.expire(id, seconds); });
}

void SessionService::LimitDownloads(const QString& id, qlonglong count)
{
    answerLater([&](SessionCalls& calls) { return calls.limitDownloads(id, count); });
}

void SessionService::announceTransfer(const QString& id, const QString& json)
{
    if (owned)
        emit TransferChanged(id, json);
}
