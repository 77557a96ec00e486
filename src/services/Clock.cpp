#include "Clock.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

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
    co_await qCoro(&timer, &QTimer::timeout);

    if (guard)
        guard->check();
}
