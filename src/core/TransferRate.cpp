/*
 * Turns timestamped progress samples into a speed, a stall flag and a line of text. record() feeds
 * the queue of samples; perSecond() and isStalled() read it against the caller's time, so both
 * move on even when nothing new arrives. The member line() gathers these values and hands known
 * sizes to the static line(), which keeps no state.
 */
#include "core/TransferRate.h"

#include "core/ByteCount.h"

#include <algorithm>
#include <cmath>

QString TransferRate::timeLeft(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3 left")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 60)
        return QStringLiteral("%1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 s left").arg(seconds);
}

qint64 TransferRate::secondsLeft(qint64 remaining, double perSecond)
{
    if (perSecond <= 0 || remaining <= 0)
        return 0;
    // Rounded up, so unfinished work does not show as 0 s: 10 units at 4 per second give 3.
    return qint64(std::ceil(double(remaining) / perSecond));
}

// A repeated count adds no sample and leaves m_changedMs alone, which lets a stall build up. With
// samples at 0, 3000, 12000 and 14000 ms and now 14000, the window starts at 4000: the sample at 0
// goes, the one at 3000 stays.
void TransferRate::record(qint64 nowMs, qint64 done)
{
    if (m_samples.empty() || m_samples.back().second != done) {
        m_samples.emplace_back(nowMs, done);
        m_changedMs = nowMs;
    }
    // Keep one sample at or before the window's start, so the window is always covered.
    while (m_samples.size() > 2 && m_samples[1].first <= nowMs - windowMs)
        m_samples.pop_front();
}

double TransferRate::perSecond(qint64 nowMs) const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& [firstMs, firstDone] = m_samples.front();
    const qint64 spanMs = nowMs - firstMs;
    if (spanMs < 500)
        return 0;
    // The span runs to now, not to the last sample, so the rate sinks while nothing arrives: 4000
    // units gained from 0 to 2000 ms read as 1000 per second at 4000 ms.
    return double(m_samples.back().second - firstDone) * 1000.0 / double(spanMs);
}

bool TransferRate::isStalled(qint64 nowMs) const
{
    return !m_samples.empty() && nowMs - m_changedMs >= stallMs;
}

QString TransferRate::line(qint64 nowMs, qint64 size, qint64 scale) const
{
    const qint64 done = m_samples.empty() ? 0 : m_samples.back().second;
    if (size >= 0)
        return line(done, size, perSecond(nowMs), isStalled(nowMs) && done < size);
    // Only a fraction is known: the percentage and the time left.
    const qint64 total = std::max<qint64>(scale, 1);
    QString text = QStringLiteral("%1%").arg(std::clamp<qint64>(done * 100 / total, 0, 100));
    const double rate = perSecond(nowMs);
    if (done < total && isStalled(nowMs))
        text += QStringLiteral(", waiting for the server\u2026");
    else if (done < total && rate > 0)
        text += QStringLiteral(", ") + timeLeft(secondsLeft(total - done, rate));
    return text;
}

QString TransferRate::line(qint64 done, qint64 size, double bytesPerSecond, bool stalled)
{
    // An empty file counts as complete, which also avoids dividing by zero.
    const int percent = size > 0 ? int(std::clamp<qint64>(done * 100 / size, 0, 100)) : 100;
    QString text =
        QStringLiteral("%1% %2 of %3").arg(percent).arg(ByteCount::format(done), ByteCount::format(size));
    if (done >= size)
        return text;
    if (stalled)
        return text + QStringLiteral(", waiting for the server\u2026");
    if (bytesPerSecond > 0) {
        text += QStringLiteral(", %1/s, ").arg(ByteCount::format(qint64(bytesPerSecond)));
        text += timeLeft(secondsLeft(size - done, bytesPerSecond));
    }
    return text;
}
