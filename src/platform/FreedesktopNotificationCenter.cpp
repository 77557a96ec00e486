/*
 * Posts notifications over the session bus and turns clicks on them into signals. availability()
 * asks whether a server answers and stores its capabilities, which add() reads to decide on
 * escaping the body; until they are stored, the body goes out as it is. The reply to add() brings
 * the id under which the notification is remembered, and onActionInvoked() looks that id up to
 * emit activated() or actionInvoked().
 */
#include "FreedesktopNotificationCenter.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

// Beyond this many the oldest is forgotten, and a click on it no longer matches anything.
constexpr qsizetype kRemembered = 64;
constexpr int kCallTimeoutMs = 5000;

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(QLatin1String(FreedesktopNotificationCenter::serviceName),
                                          QLatin1String(FreedesktopNotificationCenter::objectPath),
                                          QLatin1String(FreedesktopNotificationCenter::serviceName), method);
}

QDBusMessage busCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QObject* parent)
    : NotificationCenter(parent), m_bus(std::move(bus))
{
    // The slot's parameters must match the signal's D-Bus types, an unsigned id and a string, or
    // it is not called.
    m_bus.connect(QLatin1String(serviceName), QLatin1String(objectPath), QLatin1String(serviceName),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

QString FreedesktopNotificationCenter::bodyText(const QString& body, bool serverReadsMarkup)
{
    if (!serverReadsMarkup)
        return body;
    QString escaped;
    escaped.reserve(body.size());
    // One pass over the characters, so the ampersand that an escape adds is not escaped again: a<b
    // becomes a&lt;b.
    for (QChar c : body) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

QCoro::Task<NotificationCenter::Availability> FreedesktopNotificationCenter::availability()
{
    // The object may be destroyed while a reply is awaited. The bus is therefore a local copy, and
    // self is checked before the capabilities are stored.
    QPointer<FreedesktopNotificationCenter> self(this);
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return Availability{false, QStringLiteral("no session bus")};

    // Asking the bus about the name does not start the server. Without an owner the check still
    // goes on if the bus can start the server on demand, which the GetCapabilities call then
    // brings about.
    QDBusMessage hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << QLatin1String(serviceName);
    const QDBusMessage owned = co_await bus.asyncCall(hasOwner, kCallTimeoutMs);
    if (owned.type() != QDBusMessage::ReplyMessage)
        co_return Availability{false, owned.errorMessage()};
    if (!owned.arguments().value(0).toBool()) {
        const QDBusMessage activatable =
            co_await bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")), kCallTimeoutMs);
        if (activatable.type() != QDBusMessage::ReplyMessage)
            co_return Availability{false, activatable.errorMessage()};
        if (!activatable.arguments().value(0).toStringList().contains(QLatin1String(serviceName)))
            co_return Availability{false, QStringLiteral("no notification server on the session bus")};
    }
    // An activatable server may still fail to start (no display): only an answer counts.
    const QDBusMessage capabilities =
        co_await bus.asyncCall(call(QStringLiteral("GetCapabilities")), kCallTimeoutMs);
    if (capabilities.type() != QDBusMessage::ReplyMessage)
        co_return Availability{false, capabilities.errorMessage()};
    if (self) {
        const QStringList list = capabilities.arguments().value(0).toStringList();
        self->m_capabilities = QSet<QString>(list.begin(), list.end());
    }
    co_return Availability{true, {}};
}

void FreedesktopNotificationCenter::add(const Notification& notification)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velloq"));
    if (notification.failure) {
        hints.insert(QStringLiteral("suppress-sound"), true);
        hints.insert(QStringLiteral("category"), QStringLiteral("transfer.error"));
    } else {
        hints.insert(QStringLiteral("sound-name"), QLatin1String(successSound));
        hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    }
    // "default" is a click on the notification itself.
    QStringList actions;
    // The notification itself is clickable when there is something to reveal or no button at all;
    // with buttons and nothing to reveal, only the buttons are offered.
    if (notification.actions.isEmpty() || !notification.reveal.isEmpty())
        actions << QStringLiteral("default") << QStringLiteral("Show");
    // Notify takes the actions as one flat list, each key followed by its label.
    for (const auto& [key, label] : notification.actions)
        actions << key << label;
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // Order and types must match Notify's D-Bus signature, hence the explicit uint and int: 0
    // replaces no earlier notification, and -1 leaves the time on screen to the server.
    notify << QStringLiteral("Velloq") << uint(0) << QStringLiteral("velloq") << notification.title
           << bodyText(notification.body, m_capabilities.contains(QStringLiteral("body-markup"))) << actions
           << hints << int(-1);

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, kCallTimeoutMs), this);
    // The id stays 0 in this copy; the real one is known only from the server's reply.
    Posted posted{0, notification.reveal, notification.tag};
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, posted](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        // After an error or a time-out there is no id to match clicks against, so nothing is
        // remembered.
        if (reply.isValid())
            remember({reply.value(), posted.reveal, posted.tag});
        done->deleteLater();
    });
}

void FreedesktopNotificationCenter::remember(const Posted& posted)
{
    m_posted.append(posted);
    if (m_posted.size() > kRemembered)
        m_posted.removeFirst();
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString& action)
{
    // Every client on the bus hears every ActionInvoked: only our own ids count.
    for (const Posted& posted : std::as_const(m_posted)) {
        if (posted.id != id)
            continue;
        // The default action hands over what was stored to reveal; other keys go out with the
        // notification's tag, so that the receiver can tell which notification was meant.
        if (action == QLatin1String("default"))
            emit activated(posted.reveal);
        else
            emit actionInvoked(posted.tag, action);
        return;
    }
}
