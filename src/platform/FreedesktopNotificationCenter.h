#pragma once

#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QSet>

// org.freedesktop.Notifications on the session bus (dunst, GNOME Shell, Plasma, …).
class FreedesktopNotificationCenter : public NotificationCenter
{
    Q_OBJECT
public:
    explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                           QObject* parent = nullptr);

    // Running or activatable, and answering GetCapabilities.
    QCoro::Task<Availability> availability() override;
    void add(const Notification& notification) override;

    static constexpr char serviceName[] = "org.freedesktop.Notifications";
    static constexpr char objectPath[] = "/org/freedesktop/Notifications";
    static constexpr char successSound[] = "message-new-instant";

    // The text of `body` as the server shows it: escaped when it reads markup.
    static QString bodyText(const QString& body, bool serverReadsMarkup);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:
    struct Posted
    {
        uint id = 0;
        QStringList reveal;
        QString tag;
    };
    void remember(const Posted& posted);

    QDBusConnection m_bus;
    QSet<QString> m_capabilities;
    // What each recent notification reveals and was tagged with, oldest first; bounded.
    QList<Posted> m_posted;
};
