#include "app/SessionService.h"

#include "core/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

SessionService::SessionService(QObject* parent) : QObject(parent) {}

SessionService::~SessionService()
{
    if (owned) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QLatin1String(serviceName));
        bus.unregisterObject(QLatin1String(objectPath));
    }
}

SessionService::Claim SessionService::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcApp, "No session bus: %s", qPrintable(bus.lastError().message()));
        return Claim::NoBus;
    }
    if (!bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots)) {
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

QString SessionService::ShareFiles(const QStringList& paths)
{
    if (!onShareFiles)
        return QStringLiteral("Velloq cannot share files yet.");
    return onShareFiles(paths);
}
