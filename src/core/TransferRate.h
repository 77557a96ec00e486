#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <utility>

// The rate of a transfer over its last few seconds, so that a stalled upload shows as
// stalled instead of as a slowly falling average with a growing estimate. The one estimate
// behind the command line's progress line and the status menu's progress row.
class TransferRate
{
public:
    // Without progress for this long, the line says it waits for the server.
    static constexpr qint64 stallMs = 5000;

    // `done` units (bytes) at `nowMs` on a monotonic clock.
    void record(qint64 nowMs, qint64 done);

    // Units per second over the window ending now; 0 while too little is known.
    double perSecond(qint64 nowMs) const;
    bool isStalled(qint64 nowMs) const;

    // "42% 420.0 MB of 1.0 GB, 85.3 MB/s, 7 s left", or "…, waiting for the server…" when
    // stalled. A size of -1 means the byte counts are unknown: the percentage comes from
    // `done` out of `scale` and the line has no sizes and no rate.
    QString line(qint64 nowMs, qint64 size, qint64 scale = 0) const;
    static QString line(qint64 done, qint64 size, double bytesPerSecond, bool stalled);

    // "7 s left", "1:20 left", "1:02:03 left".
    static QString timeLeft(qint64 seconds);
    // Whole seconds to send `remaining` units at `perSecond`; 0 when the rate is unknown.
    static qint64 secondsLeft(qint64 remaining, double perSecond);

private:
    static constexpr qint64 windowMs = 10000;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, done)
    qint64 m_changedMs = 0;
};
