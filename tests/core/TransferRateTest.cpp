#include "core/TransferRate.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The progress line reports the rate of the last seconds, and a stall as one.
class TransferRateTest : public QObject
{
    Q_OBJECT
private slots:
    void lineFollowsTheLastSeconds()
    {
        TransferRate rate;
        const qint64 size = 100'000'000;
        // 1 MB a second for 20 s…
        for (qint64 second = 0; second <= 20; ++second)
            rate.record(second * 1000, second * 1'000'000);
        QCOMPARE(rate.line(20'000, size), u"20% 20.0 MB of 100.0 MB, 1.0 MB/s, 1:20 left"_s);
        // …then 4 MB a second: the rate is that of the window, not of the whole upload.
        for (qint64 second = 21; second <= 32; ++second)
            rate.record(second * 1000, 20'000'000 + (second - 20) * 4'000'000);
        QCOMPARE(rate.line(32'000, size), u"68% 68.0 MB of 100.0 MB, 4.0 MB/s, 8 s left"_s);
        // Nothing more arrives: the line says so instead of a falling rate.
        QCOMPARE(rate.line(36'000, size).endsWith(u"s left"_s), true);
        QCOMPARE(rate.line(37'000, size), u"68% 68.0 MB of 100.0 MB, waiting for the server…"_s);
        // Progress again ends the wait.
        rate.record(38'000, 69'000'000);
        QVERIFY(!rate.line(38'000, size).contains(u"waiting"_s));
    }

    void lineWithoutSizes()
    {
        TransferRate rate;
        rate.record(0, 0);
        rate.record(2000, 250);
        QCOMPARE(rate.line(2000, -1, 1000), u"25%, 6 s left"_s);
        QCOMPARE(rate.line(7000, -1, 1000), u"25%, waiting for the server…"_s);
        rate.record(8000, 1000);
        QCOMPARE(rate.line(8000, -1, 1000), u"100%"_s);
    }

    void completeLineHasNoEstimate()
    {
        QCOMPARE(TransferRate::line(1500, 1500, 10.0, false), u"100% 1.5 kB of 1.5 kB"_s);
        QCOMPARE(TransferRate::line(0, 0, 0, false), u"100% 0 bytes of 0 bytes"_s);
    }
};

QTEST_GUILESS_MAIN(TransferRateTest)
#include "TransferRateTest.moc"
