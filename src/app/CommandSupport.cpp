#include "app/CommandSupport.h"

#include "app/AccountService.h"
#include "app/SessionService.h"
#include "core/Error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {

struct Address
{
    QString path;
    QString interface;
};

Address addressOf(CommandSupport::AppObject object)
{
    if (object == CommandSupport::AppObject::Account)
        return {QLatin1String(AccountService::objectPath), QLatin1String(AccountService::interfaceName)};
    return {QLatin1String(SessionService::objectPath), QLatin1String(SessionService::serviceName)};
}

} // namespace

void CommandSupport::write(FILE* stream, const QString& text)
{
    std::fputs(qUtf8Printable(text), stream);
    std::fflush(stream);
}

void CommandSupport::say(FILE* stream, const QString& line)
{
    write(stream, line + u'\n');
}

int CommandSupport::fail(const QString& message)
{
    say(stderr, QStringLiteral("velloq: %1").arg(message));
    return 1;
}

bool CommandSupport::hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool CommandSupport::appIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.interface()->isServiceRegistered(QLatin1String(SessionService::serviceName)).value();
}

QDBusMessage CommandSupport::callApp(AppObject object, const QString& method, const QVariantList& arguments,
                                     int timeoutMs)
{
    const Address address = addressOf(object);
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(SessionService::serviceName),
                                                       address.path, address.interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
}

QString CommandSupport::askApp(AppObject object, const QString& method, const QVariantList& arguments,
                               int timeoutMs)
{
    const QDBusMessage reply = callApp(object, method, arguments, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw Error(reply.errorMessage());
    return reply.arguments().value(0).toString();
}

bool CommandSupport::listenToApp(AppObject object, const QString& signal, QObject* receiver, const char* slot)
{
    const Address address = addressOf(object);
    return QDBusConnection::sessionBus().connect(QLatin1String(SessionService::serviceName), address.path,
                                                 address.interface, signal, receiver, slot);
}
