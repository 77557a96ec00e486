/*
 * Pins down the one date form that is read and written: full date, T, time with whole seconds,
 * then Z or an offset with a colon. The table gives each text either the UTC instant it names or
 * an invalid date, which stands for a refusal. Formatting is checked separately by turning a local
 * time into UTC text and reading it back.
 */
#include "core/IsoDate.h"

#include <QTest>
#include <QTimeZone>

class IsoDateTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void format();
};

void IsoDateTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: must be refused

    const QDateTime nineThirty(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    QTest::newRow("utc") << "2025-03-01T09:30:00Z" << nineThirty;
    QTest::newRow("plus offset") << "2025-03-01T11:30:00+02:00" << nineThirty;
    // 23:00 plus 10:30 is 09:30 on the next day, and 2025 has no 29 February, so the date moves on
    // to 1 March.
    QTest::newRow("minus offset across midnight")
        << "2025-02-28T23:00:00-10:30" << QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    QTest::newRow("leap day") << "2024-02-29T00:00:00Z"
                              << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);
    QTest::newRow("negative zero offset") << "2025-03-01T09:30:00-00:00" << nineThirty;

    // A default-constructed QDateTime is invalid, and parse() reads that as "no result expected".
    const QDateTime refused;
    QTest::newRow("fraction") << "2025-03-01T09:30:00.123Z" << refused;
    QTest::newRow("no zone") << "2025-03-01T09:30:00" << refused;
    QTest::newRow("no seconds") << "2025-03-01T09:30Z" << refused;
    QTest::newRow("space separator") << "2025-03-01 09:30:00Z" << refused;
    QTest::newRow("lower z") << "2025-03-01T09:30:00z" << refused;
    QTest::newRow("compact offset") << "2025-03-01T09:30:00+0200" << refused;
    QTest::newRow("hour offset") << "2025-03-01T09:30:00+02" << refused;
    QTest::newRow("basic format") << "20250301T093000Z" << refused;
    QTest::newRow("date only") << "2025-03-01" << refused;
    QTest::newRow("not leap year") << "2025-02-29T00:00:00Z" << refused;
    QTest::newRow("month 13") << "2025-13-01T00:00:00Z" << refused;
    QTest::newRow("hour 24") << "2025-03-01T24:00:00Z" << refused;
    // Second 60 is refused although leap seconds exist; QTime has no way to hold it.
    QTest::newRow("leap second") << "2016-12-31T23:59:60Z" << refused;
    QTest::newRow("offset minutes 60") << "2025-03-01T09:30:00+01:60" << refused;
    // The last digit of the seconds is an Arabic-Indic one, which must not pass for ASCII.
    QTest::newRow("non-ascii digit") << QString::fromUtf8("2025-03-01T09:30:0\u0661Z") << refused;
    // The sign fills the fourth place of the year, so the length is right; a plain number
    // conversion would accept "+025" as 25.
    QTest::newRow("sign in year") << "+025-03-01T09:30:00Z" << refused;
    QTest::newRow("trailing space") << "2025-03-01T09:30:00Z " << refused;
    QTest::newRow("empty") << "" << refused;
}

void IsoDateTest::parse()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = IsoDate::parse(text);
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed) {
        QCOMPARE(*parsed, expected);
        QCOMPARE(parsed->toSecsSinceEpoch(), expected.toSecsSinceEpoch());
    }
}

void IsoDateTest::format()
{
    // The zone is 7200 seconds, or two hours, ahead of UTC, so 11:30:05 is written as 09:30:05Z.
    const QDateTime local(QDate(2025, 3, 1), QTime(11, 30, 5), QTimeZone(7200));
    QCOMPARE(IsoDate::format(local), QStringLiteral("2025-03-01T09:30:05Z"));
    // The text read back is in UTC while the original is not; they are equal because QDateTime
    // compares instants.
    QCOMPARE(IsoDate::parse(IsoDate::format(local)), std::optional<QDateTime>(local));
}

QTEST_GUILESS_MAIN(IsoDateTest)
#include "IsoDateTest.moc"
