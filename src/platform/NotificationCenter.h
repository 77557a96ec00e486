#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// The desktop's notifications. Main thread only.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    struct Notification
    {
        QString title;
        QString body;
        // A failure is silent; a success plays the desktop's message sound.
        bool failure = false;
        // Paths of the files a click on the notification shows.
        QStringList reveal;
        // Buttons, as (key, label) pairs: "retry", "Retry". A notification with buttons and
        // nothing to reveal takes no click on itself, so its one button is what a click does.
        QList<QPair<QString, QString>> actions;
        // Comes back with actionInvoked, to tell what the button was for.
        QString tag;
    };

    // Whether notifications can be shown now; `why` is the reason when not.
    struct Availability
    {
        bool available = false;
        QString why;
    };

    using QObject::QObject;

    // Asks the desktop whether a notification server answers.
    virtual QCoro::Task<Availability> availability() = 0;
    // Shows the notification; delivery failures are dropped.
    virtual void add(const Notification& notification) = 0;

signals:
    // The user clicked a notification; `reveal` is what it was posted with.
    void activated(const QStringList& reveal);
    // The user chose the button `action` of the notification posted with `tag`.
    void actionInvoked(const QString& tag, const QString& action);
};
