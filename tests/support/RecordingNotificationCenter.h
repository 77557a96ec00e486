#pragma once

#include "platform/NotificationCenter.h"

#include <QList>

// Keeps what would have been shown, for tests; `click` stands for the user.
class RecordingNotificationCenter : public NotificationCenter
{
    Q_OBJECT
public:
    using NotificationCenter::NotificationCenter;

    Availability answer{true, {}};
    QList<Notification> posted;
    int asked = 0;

    QCoro::Task<Availability> availability() override
    {
        ++asked;
        co_return answer;
    }
    void add(const Notification& notification) override { posted.append(notification); }
    void click(qsizetype index) { emit activated(posted.at(index).reveal); }
    void invoke(qsizetype index, const QString& action) { emit actionInvoked(posted.at(index).tag, action); }
};
