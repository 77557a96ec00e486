/*
 * Covers two texts made for people: file names shortened in the middle and times given relative to
 * now. A long name keeps its start and its end around an ellipsis, with the extension counted into
 * the end. Lengths are in characters as a reader sees them, not in UTF-16 units. Relative times
 * are computed against a moment passed in, so the results do not depend on the clock.
 */
#include "core/MenuName.h"
#include "core/RelativeDate.h"

#include <QTest>

using namespace Qt::StringLiterals;

class MenuNameTest : public QObject
{
    Q_OBJECT
private slots:
    void shortName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        const QString forty = QString(36, u'a') + u".pdf"_s;
        QTest::newRow("40 characters unchanged") << forty << 40 << forty;
        const QString fortyOne = QString(37, u'a') + u".pdf"_s;
        // The tail is a third of the limit, 13, plus the 4 of ".pdf". With one place for the
        // ellipsis, 40 - 1 - 17 leaves 22 for the start.
        QTest::newRow("41 characters")
            << fortyOne << 40 << QString(22, u'a') + u"…"_s + QString(13, u'a') + u".pdf"_s;
        const QString sixty =
            u"abcdefghijklmnopqrstuvwxyz"_s + u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"_s + u"1234"_s + u".pdf"_s;
        QTest::newRow("60 with pdf") << sixty << 40 << sixty.left(22) + u"…"_s + sixty.right(17);
        const QString bare = QString(60, u'x');
        // With no extension the tail is just 13, so the start grows to 26.
        QTest::newRow("no extension") << bare << 40 << QString(26, u'x') + u"…"_s + QString(13, u'x');
        // The extension's share of the tail stops at a third of the limit.
        const QString longExtension = QString(40, u'n') + u"."_s + QString(20, u'e');
        // The extension is 21 long with its dot but counts as 13. That makes a tail of 26 and a
        // start of 13.
        QTest::newRow("long extension")
            << longExtension << 40 << longExtension.left(13) + u"…"_s + longExtension.right(26);
        // If the leading dot opened an extension, the tail would be 26 as in the row above; it
        // stays at 13.
        QTest::newRow("leading dot is no extension")
            << u"."_s + QString(50, u'h') << 40 << u"."_s + QString(25, u'h') + u"…"_s + QString(13, u'h');
        // The shares follow the limit: a third of 34 is 11, plus 4 for ".txt", which leaves 18 for
        // the start.
        QTest::newRow("progress row limit") << QString(46, u'p') + u".txt"_s << 34
                                            << QString(18, u'p') + u"…"_s + QString(11, u'p') + u".txt"_s;
        // "é" as e + combining acute, and a family emoji of several code points, each one character.
        const QString e = u"e\u0301"_s;
        // Three emoji held together by two joiners: 8 UTF-16 units that count as one character.
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        QString combined;
        for (int i = 0; i < 30; ++i)
            combined += e;
        // That makes 30 + 11 + 4 = 45 characters. The 17 kept at the end are two accented letters,
        // the eleven families and ".png", and no cut may fall inside a cluster.
        combined += family.repeated(11) + u".png"_s;
        QTest::newRow("combining and emoji")
            << combined << 40 << e.repeated(22) + u"…"_s + e.repeated(2) + family.repeated(11) + u".png"_s;
        // 320 UTF-16 units but exactly 40 characters, so nothing is cut.
        QTest::newRow("short emoji name unchanged") << family.repeated(40) << 40 << family.repeated(40);
    }

    void shortName()
    {
        QFETCH(QString, name);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString result = MenuName::shortName(name, limit);
        QCOMPARE(result, expected);
        QVERIFY(MenuName::characterCount(result) <= limit);
    }

    void relativeDate_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("seconds") << qint64(10) << u"10 sec. ago"_s;
        QTest::newRow("minute") << qint64(61) << u"1 min. ago"_s;
        // Units are cut off, not rounded: 2 hours 59 minutes is still "2 hr.".
        QTest::newRow("hours") << qint64(2 * 3600 + 59 * 60) << u"2 hr. ago"_s;
        QTest::newRow("one day") << qint64(86400) << u"1 day ago"_s;
        QTest::newRow("days") << qint64(3 * 86400) << u"3 days ago"_s;
        QTest::newRow("weeks") << qint64(15 * 86400) << u"2 wk. ago"_s;
        QTest::newRow("months") << qint64(65 * 86400) << u"2 mo. ago"_s;
        QTest::newRow("year") << qint64(400 * 86400) << u"1 yr. ago"_s;
        // A negative age puts the date after now and switches the wording to "in".
        QTest::newRow("future") << qint64(-7200) << u"in 2 hr."_s;
    }

    void relativeDate()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(RelativeDate::shortText(now.addSecs(-secondsAgo), now), expected);
    }
};

QTEST_GUILESS_MAIN(MenuNameTest)
#include "MenuNameTest.moc"
