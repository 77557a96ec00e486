#include "app/SessionService.h"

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

void SessionService::Reopen()
{
    if (onReopen)
        onReopen();
}

void SessionService::ShowHistory()
{
    if (onShowHistory)
        onShowHistory();
}

QString SessionService::ShareFiles(const QStringList& paths)
{
    if (!onShareFiles)
        return QStringLiteral("Velloq cannot share files yet.");
    return onShareFiles(paths);
}

SessionService::Done SessionService::replyLater(bool withId)
{
    setDelayedReply(true);
    return [call = message(), bus = connection(), withId](const QString& id, const QString& error) mutable {
        if (!error.isEmpty())
            bus.send(call.createErrorReply(QLatin1String(errorName), error));
        else
            bus.send(withId ? call.createReply(id) : call.createReply());
    };
}

QString SessionService::Share(const QString& path)
{
    if (!onShare) {
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Velloq cannot share files yet."));
        return {};
    }
    onShare(path, replyLater(true));
    return {};
}

QString SessionService::Transfer(const QString& id)
{
    return onTransfer ? onTransfer(id) : QString();
}

void SessionService::Retry(const QString& id)
{
    const QString error = onRetry ? onRetry(id) : QStringLiteral("Velloq cannot share files yet.");
    if (!error.isEmpty())
        sendErrorReply(QLatin1String(errorName), error);
}

void SessionService::Cancel(const QString& id)
{
    const QString error = onCancel ? onCancel(id) : QStringLiteral("Velloq cannot share files yet.");
    if (!error.isEmpty())
        sendErrorReply(QLatin1String(errorName), error);
}

QString SessionService::ShareSelection()
{
    if (!onShareSelection)
        return QStringLiteral("Velloq cannot share files yet.");
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    onShareSelection([call, bus](const QString& shown) mutable { bus.send(call.createReply(shown)); });
    return {};
}

void SessionService::Delete(const QString& id)
{
    if (!onDelete) {
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Velloq cannot share files yet."));
        return;
    }
    onDelete(id, replyLater(false));
}

void SessionService::Expire(const QString& id, qlonglong seconds)
{
    if (!onExpire) {
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Velloq cannot share files yet."));
        return;
    }
    onExpire(id, seconds, replyLater(false));
}

void SessionService::LimitDownloads(const QString& id, qlonglong count)
{
    if (!onLimitDownloads) {
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Velloq cannot share files yet."));
        return;
    }
    onLimitDownloads(id, count, replyLater(false));
}

void SessionService::announceTransfer(const QString& id, const QString& json)
{
    if (owned)
        emit TransferChanged(id, json);
}
