/*
 * Checks how view and download counts keyed by UTC hour become local-time buckets, captions, hover
 * hits and painted bars. The table-driven tests keep their rows in a slot ending in _data, and Qt
 * Test runs the slot of the same name once per row. Bucket maths is tested through static
 * functions that take the time and zone as arguments, then through a widget given the same clock
 * and zone, so both paths must agree. Tests that compare times set the widget's clock and zone
 * before feeding it counts, apart from the one that takes the zone from TZ.
 */
#include "views/StatsHistogram.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;

using HourlyMap = QMap<QString, QList<qint64>>;
// Lets test tables store the map in a QVariant. The alias is needed because the macro would read
// the comma inside QMap<QString, QList<qint64>> as a break between two arguments.
Q_DECLARE_METATYPE(HourlyMap)

namespace {

QDateTime utc(const QString& iso)
{
    QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    // The text carries no offset, so it was parsed as local time. This keeps the date and clock
    // digits and changes the zone alone: 14:20 local becomes 14:20 UTC, not a converted hour.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

// The buckets that hold anything, as "index:views/downloads,…".
QString nonEmpty(const QList<StatsHistogram::Bucket>& buckets)
{
    QStringList parts;
    for (int i = 0; i < buckets.size(); ++i) {
        // One count is enough to be listed, so downloads without views show as "23:0/5". With
        // nothing in the buckets the result is an empty string.
        if (buckets[i].views || buckets[i].downloads)
            parts.append(u"%1:%2/%3"_s.arg(i).arg(buckets[i].views).arg(buckets[i].downloads));
    }
    return parts.join(u',');
}

const QLocale english(QLocale::English, QLocale::UnitedStates);

// Antialiasing may shift a channel by one.
bool near(const QColor& a, const QColor& b)
{
    // Each of red, green and blue may differ by up to 3; alpha is not compared.
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

class StatsHistogramTest : public QObject
{
    Q_OBJECT

private slots:
    // Captions group digits and name days by locale. Fixing it before the first test makes "1,234"
    // and "Mon, Dec 14" come out the same whatever the machine's language.
    void initTestCase() { QLocale::setDefault(english); }

    // UTC hours land in the local hour or day containing the instant they begin.
    void buckets_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // Given in UTC, like firstStart, even where the zone column names another zone.
        QTest::addColumn<QString>("now");
        QTest::addColumn<int>("range");
        QTest::addColumn<HourlyMap>("hourly");
        QTest::addColumn<QString>("firstStart");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("caption");

        const auto add = [](const char* name, const char* zone, const char* now, int range, HourlyMap hourly,
                            const char* first, const char* expected, const char* caption) {
            // The caption has a middle dot outside ASCII and so is read as UTF-8. Values must
            // follow the columns in number, type and order, or QTest aborts the run.
            QTest::newRow(name) << QByteArray(zone) << QString::fromLatin1(now) << range << hourly
                                << QString::fromLatin1(first) << QString::fromLatin1(expected)
                                << QString::fromUtf8(caption);
        };
        using R = StatsHistogram::Range;
        // The window ends with the hour in progress: 14:20 falls in 14:00–15:00, which is bucket
        // 23, so bucket 0 begins 23 hours earlier, at 15:00 the day before.
        add("UTC, the current hour", "UTC", "2026-12-15T14:20:00", R::Hours24, {{u"2026-12-15T14"_s, {1, 1}}},
            "2026-12-14T15:00:00", "23:1/1", "24h: 1 view · 1 download");
        // One hour too old for the 24 h window, which begins at 15:00 that day, yet inside the
        // longer ranges. The list has one element, so there are no downloads.
        const HourlyMap old{{u"2026-12-14T13"_s, {3}}};
        add("UTC, 25 h old, 24h", "UTC", "2026-12-15T14:20:00", R::Hours24, old, "2026-12-14T15:00:00", "",
            "24h: 0 views · 0 downloads");
        // Seven calendar days including today run from 9 to 15 December, which puts the 14th at
        // index 5.
        add("UTC, 25 h old, 7d", "UTC", "2026-12-15T14:20:00", R::Days7, old, "2026-12-09T00:00:00", "5:3/0",
            "7d: 3 views · 0 downloads");
        // Thirty days including today begin on 16 November; 28 days later is 14 December.
        add("UTC, 25 h old, 30d", "UTC", "2026-12-15T14:20:00", R::Days30, old, "2026-11-16T00:00:00",
            "28:3/0", "30d: 3 views · 0 downloads");
        // Clocks go forward at 01:00 UTC on 29 March: 24 real hours, a 23-hour day.
        add("London spring, 24h", "Europe/London", "2026-03-29T03:10:00", R::Hours24,
            {{u"2026-03-28T03"_s, {9, 9}},
             {u"2026-03-29T00"_s, {1, 0}},
             {u"2026-03-29T01"_s, {2, 0}},
             {u"2026-03-29T04"_s, {7, 7}}},
            "2026-03-28T04:00:00", "20:1/0,21:2/0", "24h: 3 views · 0 downloads");
        // The 29th runs from 00:00 to 23:00 UTC. Its hours 00 and 22 add up to 6 in bucket 5,
        // while 23:00 UTC is already midnight on the 30th in London and goes to bucket 6.
        add("London spring, 7d", "Europe/London", "2026-03-30T10:00:00", R::Days7,
            {{u"2026-03-28T23"_s, {1, 0}},
             {u"2026-03-29T00"_s, {2, 0}},
             {u"2026-03-29T22"_s, {4, 0}},
             {u"2026-03-29T23"_s, {8, 1}}},
            "2026-03-24T00:00:00", "4:1/0,5:6/0,6:8/1", "7d: 15 views · 1 download");
        // Clocks go back at 01:00 UTC on 25 October: 1 AM comes twice, a 25-hour day.
        add("London autumn, 24h", "Europe/London", "2026-10-25T02:30:00", R::Hours24,
            {{u"2026-10-25T00"_s, {1, 0}}, {u"2026-10-25T01"_s, {2, 0}}, {u"2026-10-25T02"_s, {0, 5}}},
            "2026-10-24T03:00:00", "21:1/0,22:2/0,23:0/5", "24h: 3 views · 5 downloads");
        // The 25th begins at 23:00 UTC on the 24th, in summer time, and ends at 00:00 UTC on the
        // 26th, in winter time. Bucket 5 therefore takes both hours numbered 23, 2 + 4 = 6.
        add("London autumn, 7d", "Europe/London", "2026-10-26T12:00:00", R::Days7,
            {{u"2026-10-24T22"_s, {1, 0}},
             {u"2026-10-24T23"_s, {2, 0}},
             {u"2026-10-25T23"_s, {4, 0}},
             {u"2026-10-26T00"_s, {8, 0}}},
            "2026-10-19T23:00:00", "4:1/0,5:6/0,6:8/0", "7d: 15 views · 0 downloads");
        // Local hours begin at half past the UTC hour.
        add("Kolkata, 24h", "Asia/Kolkata", "2026-12-15T10:45:00", R::Hours24,
            {{u"2026-12-14T11"_s, {4, 0}},
             {u"2026-12-14T12"_s, {8, 0}},
             {u"2026-12-15T09"_s, {2, 0}},
             {u"2026-12-15T10"_s, {1, 0}}},
            "2026-12-14T11:30:00", "0:8/0,21:2/0,22:1/0", "24h: 11 views · 0 downloads");
        // Midnight in Kolkata is 18:30 UTC. The hour 18:00 UTC on 8 December begins at 23:30 local
        // on the 8th, before the window, so its 4 views are dropped; on the 14th the same hour
        // still belongs to the 14th.
        add("Kolkata, 7d", "Asia/Kolkata", "2026-12-15T10:45:00", R::Days7,
            {{u"2026-12-08T18"_s, {4, 0}}, {u"2026-12-14T18"_s, {1, 0}}, {u"2026-12-14T19"_s, {2, 0}}},
            "2026-12-08T18:30:00", "5:1/0,6:2/0", "7d: 3 views · 0 downloads");
        // At 3:30 behind UTC, the current local hour began at 10:30 UTC. The hour 10:00 UTC began
        // before that, so its counts go to bucket 22 although that UTC hour is still running.
        add("St John's, 24h", "America/St_Johns", "2026-12-15T10:45:00", R::Hours24,
            {{u"2026-12-15T10"_s, {1, 1}}}, "2026-12-14T11:30:00", "22:1/1", "24h: 1 view · 1 download");
        // Local midnight is 03:30 UTC, which splits these two neighbouring hours between the 14th
        // and the 15th.
        add("St John's, 30d", "America/St_Johns", "2026-12-15T10:45:00", R::Days30,
            {{u"2026-12-15T03"_s, {1, 0}}, {u"2026-12-15T04"_s, {2, 0}}}, "2026-11-16T03:30:00",
            "28:1/0,29:2/0", "30d: 3 views · 0 downloads");
    }

    void buckets()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(int, range);
        QFETCH(HourlyMap, hourly);
        QFETCH(QString, firstStart);
        QFETCH(QString, expected);
        QFETCH(QString, caption);

        const QTimeZone timeZone(zone);
        // A zone missing from the system's time zone data fails here, rather than as a confusing
        // mismatch of buckets.
        QVERIFY(timeZone.isValid());
        const auto buckets = StatsHistogram::bucketsFor(StatsHistogram::parse(hourly),
                                                        StatsHistogram::Range(range), utc(now), timeZone);
        QCOMPARE(buckets.size(), range == StatsHistogram::Hours24 ? 24
                                 : range == StatsHistogram::Days7 ? 7
                                                                  : 30);
        // QDateTime compares instants, so it does not matter in which zone either side is
        // expressed.
        QCOMPARE(buckets.first().start, utc(firstStart));
        QCOMPARE(nonEmpty(buckets), expected);
        // Instants must keep rising even when the clocks go back and two buckets share the same
        // local label.
        for (int i = 1; i < buckets.size(); ++i)
            QVERIFY(buckets[i - 1].start < buckets[i].start);

        // The widget gives the same through its clock and zone.
        StatsHistogram histogram;
        histogram.setTimeZone(timeZone);
        histogram.setClock([now] { return utc(now); });
        histogram.setRange(StatsHistogram::Range(range));
        histogram.update(hourly, true);
        QCOMPARE(histogram.buckets(), buckets);
        QCOMPARE(histogram.caption(), caption);
    }

    void values_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<qint64>>("value");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<qint64>("views");
        QTest::addColumn<qint64>("downloads");
        // A missing second element counts as no downloads.
        QTest::newRow("views only") << u"2026-12-15T14"_s << QList<qint64>{5} << true << 5ll << 0ll;
        // A valid hour with an empty list is kept as zeros, not rejected as a bad key.
        QTest::newRow("empty list") << u"2026-12-15T14"_s << QList<qint64>{} << true << 0ll << 0ll;
        QTest::newRow("extra elements") << u"2026-12-15T14"_s << QList<qint64>{1, 2, 3} << true << 1ll << 2ll;
        // From here on the key is malformed. The numbers beside it are valid, so the key alone
        // causes the entry to be dropped.
        QTest::newRow("hour 24") << u"2026-12-15T24"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
        QTest::newRow("30 February") << u"2026-02-30T01"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
        QTest::newRow("space") << u"2026-12-15 14"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
        QTest::newRow("one digit hour") << u"2026-12-15T4"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
        QTest::newRow("with minutes") << u"2026-12-15T14:00"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
        QTest::newRow("text") << u"yesterday"_s << QList<qint64>{1, 1} << false << 0ll << 0ll;
    }

    void values()
    {
        QFETCH(QString, key);
        QFETCH(QList<qint64>, value);
        QFETCH(bool, kept);
        QFETCH(qint64, views);
        QFETCH(qint64, downloads);
        const StatsHistogram::Hourly parsed = StatsHistogram::parse(HourlyMap{{key, value}});
        QCOMPARE(parsed.size(), kept ? 1u : 0u);
        if (kept) {
            // The kept rows share one key, so one expected instant serves them: the start of that
            // UTC hour in milliseconds since the epoch.
            QCOMPARE(parsed.begin()->first, utc(u"2026-12-15T14:00:00"_s).toMSecsSinceEpoch());
            QCOMPARE(parsed.begin()->second.views, views);
            QCOMPARE(parsed.begin()->second.downloads, downloads);
        }
    }

    // Takes one widget through a sequence of answers, ranges and hovers; later steps rely on the
    // state left by earlier ones.
    void captions()
    {
        StatsHistogram histogram;
        histogram.setTimeZone(QTimeZone::utc());
        histogram.setClock([] { return utc(u"2026-12-15T14:20:00"_s); });
        QCOMPARE(histogram.caption(), u"History unavailable"_s);

        // An empty history that is available reads as zero counts, which differs from having no
        // history.
        histogram.update(HourlyMap{}, true);
        QCOMPARE(histogram.caption(), u"24h: 0 views · 0 downloads"_s);
        // The second entry, 14:00 the day before, lies one hour before the window, so the caption
        // says 1,234 and not 1,235.
        histogram.update(HourlyMap{{u"2026-12-15T14"_s, {1234, 1}}, {u"2026-12-14T14"_s, {1}}}, true);
        QCOMPARE(histogram.caption(), u"24h: 1,234 views · 1 download"_s);
        // Another answer that says nothing is available.
        histogram.update(std::nullopt, false);
        QCOMPARE(histogram.caption(), u"History unavailable"_s);
        // The counts of the previous answer must be gone as well, not just the caption.
        for (const auto& bucket : histogram.buckets())
            QVERIFY(!bucket.views && !bucket.downloads);

        // Hovered buckets name their hour or day (14 December 2026 is a Monday).
        histogram.update(HourlyMap{{u"2026-12-15T14"_s, {1234, 1}}, {u"2026-12-14T14"_s, {1}}}, true);
        histogram.setRange(StatsHistogram::Days7);
        // The chart is 252 wide, so a 7-day slot is 36. Adding 1 lands just inside slot 5, which
        // is 14 December in a window that starts on the 9th.
        histogram.hover(QPointF(StatsHistogram::inset + 5 * 252.0 / 7 + 1, 80));
        QCOMPARE(histogram.caption(), u"Mon, Dec 14 · 1 view · 0 downloads"_s);
        histogram.setRange(StatsHistogram::Hours24);
        // Changing the range drops the hover, since the same index would now name a different
        // time.
        QCOMPARE(histogram.hovered(), std::nullopt);
        QCOMPARE(histogram.caption(), u"24h: 1,234 views · 1 download"_s);
        // With 24 slots each is 252 / 24 = 10.5 wide; this is just inside the last one,
        // 14:00–15:00.
        histogram.hover(QPointF(StatsHistogram::inset + 23 * 10.5 + 1, 80));
        QCOMPARE(histogram.caption(), u"Tue 2 PM–3 PM · 1,234 views · 1 download"_s);
        histogram.hover(std::nullopt);
        QCOMPARE(histogram.caption(), u"24h: 1,234 views · 1 download"_s);
    }

    // Slots are contiguous: gaps between bars belong to their slot; the far right edge is the last.
    void hoverBySlot_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("expected"); // -1: nothing
        using R = StatsHistogram::Range;
        QTest::newRow("left edge") << int(R::Hours24) << QPointF(14, 80) << 0;
        QTest::newRow("gap after bar 0") << int(R::Hours24) << QPointF(24.4, 80) << 0;
        // The chart starts at x 14, so slot 1 begins at 14 + 10.5 = 24.5. The row above, at 24.4,
        // is still slot 0.
        QTest::newRow("start of slot 1") << int(R::Hours24) << QPointF(24.5, 80) << 1;
        // Plain division gives (266 - 14) / 10.5 = 24, one past the end, so the edge itself has to
        // count as slot 23.
        QTest::newRow("far right edge") << int(R::Hours24) << QPointF(266, 80) << 23;
        QTest::newRow("right of chart") << int(R::Hours24) << QPointF(266.5, 80) << -1;
        QTest::newRow("left of chart") << int(R::Hours24) << QPointF(13.9, 80) << -1;
        // Here 8 is both the margin and the expected slot: (100 - 14) / 10.5 is 8.19. The hover
        // area reaches from y 40 to 120, 8 points beyond the 64-point chart on either side.
        QTest::newRow("8 above chart") << int(R::Hours24) << QPointF(100, 40) << 8;
        QTest::newRow("9 above chart") << int(R::Hours24) << QPointF(100, 39.5) << -1;
        QTest::newRow("8 below chart") << int(R::Hours24) << QPointF(100, 120) << 8;
        QTest::newRow("9 below chart") << int(R::Hours24) << QPointF(100, 120.5) << -1;
        QTest::newRow("7d slot edge") << int(R::Days7) << QPointF(50, 80) << 1;
        QTest::newRow("30d last") << int(R::Days30) << QPointF(265, 80) << 29;
    }

    void hoverBySlot()
    {
        QFETCH(int, range);
        QFETCH(QPointF, point);
        QFETCH(int, expected);
        StatsHistogram histogram;
        // The points in the table assume the chart spans x 14 to 266, which holds at this width.
        QCOMPARE(histogram.width(), StatsHistogram::initialWidth);
        histogram.update(HourlyMap{}, true);
        histogram.setRange(StatsHistogram::Range(range));
        histogram.hover(point);
        QCOMPARE(histogram.hovered().value_or(-1), expected);
    }

    void barHeights()
    {
        // No count means no bar: the minimum height below does not apply to zero.
        QCOMPARE(StatsHistogram::barHeight(0, 5), 0.0);
        QCOMPARE(StatsHistogram::barHeight(1, 1), 64.0);
        // The share of the peak would be 64 / 1000 = 0.064, too thin to see, so it is raised to 2.
        QCOMPARE(StatsHistogram::barHeight(1, 1000), 2.0);
        QCOMPARE(StatsHistogram::barHeight(500, 1000), 32.0);
    }

    // What is painted: with peak 1 both bars of the last slot fill the chart's height; a count
    // of 1 beside 1000 still shows.
    void drawsBars()
    {
        StatsHistogram histogram;
        histogram.setTimeZone(QTimeZone::utc());
        histogram.setClock([] { return utc(u"2026-12-15T14:20:00"_s); });
        histogram.update(HourlyMap{{u"2026-12-15T14"_s, {1, 1}}}, true);
        // Renders the widget without showing it. Pixel positions match widget positions at a
        // device pixel ratio of 1.
        QImage image = histogram.grab().toImage();
        // Last slot: x 255.5…266; views bar from 256.55, downloads bar from 260.75, each 4.2 wide.
        const QColor views = histogram.palette().color(QPalette::Highlight);
        // The chart fills rows 48 to 112, so a full-height bar covers both row 50 and row 110, and
        // row 45 lies above it.
        QVERIFY(near(image.pixelColor(258, 50), views));
        QVERIFY(near(image.pixelColor(258, 110), views));
        QVERIFY(image.pixelColor(262, 50).red() > 200);
        QVERIFY(!near(image.pixelColor(258, 45), views));
        // The first slot stays empty above the baseline.
        QVERIFY(!near(image.pixelColor(17, 100), views));

        histogram.update(HourlyMap{{u"2026-12-15T14"_s, {1000, 0}}, {u"2026-12-15T13"_s, {1, 0}}}, true);
        image = histogram.grab().toImage();
        // Slot 22: views bar from 14 + 22 * 10.5 + 1.05 = 246.05, 2 points tall: rows 110 and 111.
        QVERIFY(near(image.pixelColor(248, 110), views));
        QVERIFY(!near(image.pixelColor(248, 108), views));
    }

    // "Local" is the user's zone as TZ sets it.
    void followsTZ()
    {
        // qgetenv returns an empty array for an unset variable as well as an empty one, so whether
        // it was set is kept separately.
        const bool had = qEnvironmentVariableIsSet("TZ");
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", "Asia/Kolkata");
        StatsHistogram histogram;
        histogram.update(HourlyMap{}, true);
        const int minute = histogram.buckets().first().start.time().minute();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the changed zone to whatever runs next.
        had ? qputenv("TZ", saved) : qunsetenv("TZ");
        // Kolkata is 5:30 ahead of UTC, so a local hour that begins at :00 begins at :30 in UTC,
        // the zone in which the start is read.
        QCOMPARE(minute, 30);
    }
};

QTEST_MAIN(StatsHistogramTest)
#include "StatsHistogramTest.moc"
