#pragma once

#include <QObject>

// Cooperative cancellation shared by a task and whoever may cancel it. Raising
// it aborts the task's current reply and wakes its current sleep; the task then
// ends by throwing Cancelled.
class CancelToken : public QObject
{
    Q_OBJECT
public:
    explicit CancelToken(QObject* parent = nullptr);

    bool isCancelled() const { return m_cancelled; }
    // Throws Cancelled when the token was raised.
    void check() const;

public slots:
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};
