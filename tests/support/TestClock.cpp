/*
 * Suspends for one zero-length timer, with the clock already moved on.
 */
#include "TestClock.h"

#include "core/CancelToken.h"

#include <QCoroTimer>
#include <QPointer>

QCoro::Task<> TestClock::sleep(std::chrono::milliseconds duration, CancelToken* token)
{
    // Becomes null if the token is destroyed during the suspension, which skips the second check.
    QPointer<CancelToken> guard(token);
    if (guard)
        guard->check();
    m_sleeps.append(duration);
    m_now += duration.count();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (guard)
        guard->check();
}
