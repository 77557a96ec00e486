/*
 * Checks the short text form of a link's lifetime: a whole number directly followed by d or h.
 * Each row pairs a text with its length in seconds, or with -1 where parsing must return nothing.
 * Accepted values run from one hour to 3650 days, whichever unit is used.
 */
#include "core/ExpiryDuration.h"

#include <QTest>

// How long a link lives, as `velloq share --expire` takes it.
class ExpiryDurationTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void ExpiryDurationTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds"); // -1: refused

    QTest::newRow("a day") << "1d" << qint64(86400);
    QTest::newRow("a week") << "7d" << qint64(7 * 86400);
    QTest::newRow("a month") << "30d" << qint64(30 * 86400);
    QTest::newRow("hours") << "12h" << qint64(12 * 3600);
    QTest::newRow("one hour") << "1h" << qint64(3600);
    QTest::newRow("leading zero") << "07d" << qint64(7 * 86400);
    QTest::newRow("longest") << "3650d" << qint64(3650 * 86400);
    // 87600 / 24 = 3650, so both units share one upper limit; one day or one hour more is refused
    // below.
    QTest::newRow("longest in hours") << "87600h" << qint64(3650 * 86400);

    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("unit only") << "d" << qint64(-1);
    QTest::newRow("number only") << "7" << qint64(-1);
    QTest::newRow("zero") << "0d" << qint64(-1);
    QTest::newRow("too long") << "3651d" << qint64(-1);
    QTest::newRow("too long in hours") << "87601h" << qint64(-1);
    // Twenty digits do not fit in 64 bits. The number must be refused, not wrap round into a value
    // that looks valid.
    QTest::newRow("would overflow") << "99999999999999999999d" << qint64(-1);
    QTest::newRow("negative") << "-1d" << qint64(-1);
    QTest::newRow("plus sign") << "+1d" << qint64(-1);
    QTest::newRow("fraction") << "1.5d" << qint64(-1);
    QTest::newRow("space inside") << "7 d" << qint64(-1);
    QTest::newRow("space around") << " 7d" << qint64(-1);
    QTest::newRow("minutes") << "30m" << qint64(-1);
    QTest::newRow("weeks") << "1w" << qint64(-1);
    QTest::newRow("upper case") << "7D" << qint64(-1);
    QTest::newRow("two units") << "1d12h" << qint64(-1);
    QTest::newRow("word") << "never" << qint64(-1);
    // An Arabic-Indic seven is a decimal digit to Unicode, yet only ASCII digits count here.
    QTest::newRow("other digits") << QString::fromUtf8("٧d") << qint64(-1);
}

void ExpiryDurationTest::parse()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const std::optional<std::chrono::seconds> parsed = ExpiryDuration::parse(text);
    // The message shows the value that was wrongly accepted. In the other branch an empty result
    // turns into -1, so it fails the comparison instead of being dereferenced.
    if (seconds < 0)
        QVERIFY2(!parsed, qPrintable(QString::number(parsed ? parsed->count() : 0)));
    else
        QCOMPARE(parsed.value_or(std::chrono::seconds(-1)).count(), seconds);
}

QTEST_APPLESS_MAIN(ExpiryDurationTest)
#include "ExpiryDurationTest.moc"
