/*
 * Checks two text filters against tables: what the user types as a sign-in code becomes what is
 * sent, and a local file name becomes the name given to the service. Each _data slot fills the
 * rows that QTest then feeds, one at a time, to the slot of the same name.
 */
#include "core/ServiceFileName.h"
#include "core/SignInCode.h"

#include <QTest>

using namespace Qt::StringLiterals;

// What the user types or names before it reaches the service.
class TypedInputTest : public QObject
{
    Q_OBJECT
private slots:
    void signInCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("as mailed") << u"549634"_s << u"549634"_s;
        QTest::newRow("grouped") << u"549 634"_s << u"549634"_s;
        QTest::newRow("dashed, padded") << u" 549-634\n"_s << u"549634"_s;
        // Digits past the sixth are cut off rather than refused.
        QTest::newRow("too long") << u"12345678"_s << u"123456"_s;
        // These are digits to Unicode and to QChar::isDigit, yet none may pass.
        QTest::newRow("other digits") << u"١٢٣٤٥٦"_s << u""_s;
        QTest::newRow("no digits") << u"abc"_s << u""_s;
    }

    void signInCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QCOMPARE(SignInCode::filtered(typed), sent);
    }

    void serviceFileName_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("service");
        QTest::newRow("plain") << u"report été.pdf"_s << u"report été.pdf"_s;
        QTest::newRow("newline") << u"two\nlines.txt"_s << u"two_lines.txt"_s;
        QTest::newRow("tab and escape") << u"a\tb\x1b.txt"_s << u"a_b_.txt"_s;
        // U+0085 lies above ASCII, so a test for codes below 0x20 would miss it.
        QTest::newRow("C1 control") << u"a\u0085b"_s << u"a_b"_s;
    }

    void serviceFileName()
    {
        QFETCH(QString, local);
        QFETCH(QString, service);
        QCOMPARE(ServiceFileName::from(local), service);
    }
};

QTEST_GUILESS_MAIN(TypedInputTest)
#include "TypedInputTest.moc"
