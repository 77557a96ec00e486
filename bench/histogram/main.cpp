// Times StatsHistogram's update + rebuild with 30 days of hourly statistics (720 keys) for each
// range, next to a straightforward reading of the same keys (QDateTime::fromString and a
// conversion to local time per key), and prints the medians in microseconds.
#include "views/StatsHistogram.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 500;

// 720 keys are 30 days of 24 hours, one per hour back from `now`, which must be in UTC because the
// key text carries no zone. The small remainders give neighbouring hours different values.
QMap<QString, QList<qint64>> thirtyDays(const QDateTime& now)
{
    QMap<QString, QList<qint64>> hourly;
    for (int k = 0; k < 720; ++k)
        hourly.insert(now.addSecs(-3600ll * k).toString(QStringLiteral("yyyy-MM-dd'T'HH")),
                      {qint64(k % 17), qint64(k % 5)});
    return hourly;
}

// The clock restarts in each round and is read before the result is stored, so only `work` itself
// is counted.
template <typename F> double medianMicroseconds(F&& work)
{
    std::vector<double> times;
    times.reserve(rounds);
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    // Puts just the middle element in its sorted place, which is cheaper than a full sort. With
    // 500 rounds that is index 250, the upper of the two middle values.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[rounds / 2];
}

// The same buckets read the obvious way: parse each key, convert it to local time, compare.
qint64 straightforward(const QMap<QString, QList<qint64>>& hourly, StatsHistogram::Range range)
{
    const QDateTime now = QDateTime::currentDateTime();
    const bool days = range != StatsHistogram::Hours24;
    const int count = range == StatsHistogram::Days30 ? 30 : range == StatsHistogram::Days7 ? 7 : 24;
    // Start of the newest bucket: midnight today for the day ranges, else the current full hour.
    // At 14:37 the 24 hourly buckets start from 15:00 yesterday to 14:00 today.
    QDateTime current = days ? now.date().startOfDay() : QDateTime(now.date(), QTime(now.time().hour(), 0));
    QList<QDateTime> starts;
    for (int k = count - 1; k >= 0; --k)
        starts.append(days ? current.addDays(-k) : current.addSecs(-3600ll * k));
    QList<qint64> views(count);
    for (auto it = hourly.cbegin(); it != hourly.cend(); ++it) {
        QDateTime key = QDateTime::fromString(it.key(), QStringLiteral("yyyy-MM-dd'T'HH"));
        // The parsed text is first taken as local time. This relabels the same clock reading as
        // UTC without shifting it, so it must come before the conversion.
        key.setTimeZone(QTimeZone::utc());
        const QDateTime local = key.toLocalTime();
        // Searched from the newest bucket back, so the first start not after the key is its
        // bucket. Keys older than the first start are counted nowhere.
        for (int i = count - 1; i >= 0; --i) {
            if (local >= starts[i]) {
                views[i] += it.value().value(0);
                break;
            }
        }
    }
    return views.last();
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is built, which picks its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto hourly = thirtyDays(QDateTime::currentDateTimeUtc());

    std::printf("update + rebuild, 720 hourly keys, median of %d (microseconds)\n", rounds);
    std::printf("%-6s%12s%18s%10s\n", "range", "velloq", "straightforward", "goal");
    for (StatsHistogram::Range range :
         {StatsHistogram::Hours24, StatsHistogram::Days7, StatsHistogram::Days30}) {
        StatsHistogram histogram;
        histogram.setRange(range);
        const double ours = medianMicroseconds([&] {
            histogram.update(hourly, true);
            histogram.rebuild();
        });
        // Volatile, so the compiler cannot drop the sums as unused.
        volatile qint64 sink = 0;
        const double reference = medianMicroseconds([&] { sink = sink + straightforward(hourly, range); });
        std::printf("%-6s%12.1f%18.1f%10s\n", qPrintable(StatsHistogram::rangeLabel(range)), ours, reference,
                    "< 1000");
    }
    return 0;
}
