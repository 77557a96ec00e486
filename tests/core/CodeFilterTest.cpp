/*
 * Turns typed or pasted text into a sign-in code and decides whether to sign in at once. Each row
 * gives the text and the busy flag, and expects the cleaned code with that decision. Decimal
 * digits of any tested script become ASCII, other characters are dropped, and at most six digits
 * are kept. Sign-in is requested when six are there and none is already running.
 */
#include "core/CodeFilter.h"

#include <QTest>

using namespace Qt::StringLiterals;

class CodeFilterTest : public QObject
{
    Q_OBJECT
private slots:
    void apply_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("signIn");

        QTest::newRow("empty") << QString() << false << QString() << false;
        QTest::newRow("letters only") << u"abc"_s << false << QString() << false;
        QTest::newRow("letters between digits") << u"1a2b3"_s << false << u"123"_s << false;
        QTest::newRow("pasted with a space") << u"123 456"_s << false << u"123456"_s << true;
        QTest::newRow("tabs and line breaks") << u"\t12\n34 56\n"_s << false << u"123456"_s << true;
        // The first six digits stay and the surplus is cut, so the code still counts as complete.
        QTest::newRow("seventh digit dropped") << u"1234567"_s << false << u"123456"_s << true;
        QTest::newRow("busy: complete but no second sign-in") << u"123456"_s << true << u"123456"_s << false;
        QTest::newRow("five digits") << u"12345"_s << false << u"12345"_s << false;
        QTest::newRow("Arabic-Indic digits") << u"١٢٣٤٥٦"_s << false << u"123456"_s << true;
        QTest::newRow("Devanagari and ASCII mixed") << u"१2३4५6"_s << false << u"123456"_s << true;
        QTest::newRow("full-width digits") << u"１２３４５６"_s << false << u"123456"_s << true;
        // Each of these three digits takes two UTF-16 units in a QString, so looking at single
        // QChars would miss them.
        QTest::newRow("mathematical digits beyond the basic plane")
            << QString::fromUcs4(U"\U0001D7CF\U0001D7D0\U0001D7D1 456") << false << u"123456"_s << true;
        // Numbers that are not decimal digits do not count.
        QTest::newRow("superscripts, fractions, roman numerals") << u"²½Ⅻ123"_s << false << u"123"_s << false;
    }

    void apply()
    {
        QFETCH(QString, typed);
        QFETCH(bool, busy);
        QFETCH(QString, code);
        QFETCH(bool, signIn);
        const CodeFilter filtered = CodeFilter::apply(typed, busy);
        QCOMPARE(filtered.code, code);
        QCOMPARE(filtered.signIn, signIn);
    }
};

QTEST_APPLESS_MAIN(CodeFilterTest)
#include "CodeFilterTest.moc"
