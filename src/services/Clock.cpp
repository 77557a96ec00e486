#include "Clock.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"

#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace {
Clock* replacement = nullptr;
} // namespace

Clock& Clock::system()
{
    static SteadyClock steady;
    return replacement ? *replacement : steady;
}

void Clock::setSystem(Clock* clock)
{
    replacement = clock;
}

namespace {

// Resumes at the timer's timeout. QCoro's generic signal awaiter would bind the
// timeout's private-signal tag to a null reference.
struct Timeout
{
    QTimer& timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(
            &timer, &QTimer::timeout, &timer, [waiter] { waiter.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

qint64 SteadyClock::now() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QCoro::Task<> SteadyClock::sleep(std::chrono::milliseconds duration, CancelToken* token)
{
    QPointer<CancelToken> guard(token);
    if (guard)
        guard->check();

    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    if (guard) {
        // Raising (or losing) the token fires the timer at once.
        QObject::connect(guard.data(), &CancelToken::cancelled, &timer, [&timer] { timer.start(0); });
        QObject::connect(guard.data(), &QObject::destroyed, &timer, [&timer] { timer.start(0); });
    }
    timer.start(duration);
    co_await Timeout{timer};

    if (guard)
        guard->check();
}
