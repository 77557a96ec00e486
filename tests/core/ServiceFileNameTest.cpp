/*
 * Checks that control characters in a local name each become an underscore, while spaces and
 * accented letters pass unchanged.
 */
#include "core/ServiceFileName.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The name a local file goes by on the service.
class ServiceFileNameTest : public QObject
{
    Q_OBJECT
private slots:
    void serviceFileName_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("service");
        QTest::newRow("plain") << u"report été.pdf"_s << u"report été.pdf"_s;
        QTest::newRow("newline") << u"two\nlines.txt"_s << u"two_lines.txt"_s;
        QTest::newRow("tab and escape") << u"a\tb\x1b.txt"_s << u"a_b_.txt"_s;
        // U+0085 lies above ASCII, so testing for codes below 0x20 would not catch it.
        QTest::newRow("C1 control") << u"a\u0085b"_s << u"a_b"_s;
    }

    void serviceFileName()
    {
        QFETCH(QString, local);
        QFETCH(QString, service);
        QCOMPARE(ServiceFileName::from(local), service);
    }
};

QTEST_GUILESS_MAIN(ServiceFileNameTest)
#include "ServiceFileNameTest.moc"
