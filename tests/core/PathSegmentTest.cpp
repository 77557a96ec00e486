/*
 * Checks how a text is made into a single URL path segment. Letters, digits and - . _ ~ stay, and
 * everything else in the table becomes percent escapes of its UTF-8 bytes. A text that is just one
 * or two dots is escaped as well.
 */
#include "core/PathSegment.h"

#include <QTest>

class PathSegmentTest : public QObject
{
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
};

void PathSegmentTest::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("unreserved") << "AZaz09-._~"
                                << "AZaz09-._~";
    QTest::newRow("slash") << "a/b"
                           << "a%2Fb";
    // Left bare, "." and ".." would be resolved as the current and parent directory.
    QTest::newRow("dot") << "."
                         << "%2E";
    QTest::newRow("dot dot") << ".."
                             << "%2E%2E";
    QTest::newRow("three dots") << "..."
                                << "...";
    // Once the slash is escaped this is no longer a dot segment, so the dots may stay.
    QTest::newRow("dot dot slash") << "../"
                                   << "..%2F";
    QTest::newRow("delimiters") << "?#[]@!$&'()*+,;=:% "
                                << "%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%25%20";
    QTest::newRow("backslash and controls") << "a\\b\r\n"
                                            << "a%5Cb%0D%0A";
    // Two, three and four UTF-8 bytes, each byte escaped by itself.
    QTest::newRow("utf-8") << QString::fromUtf8("é€😀") << "%C3%A9%E2%82%AC%F0%9F%98%80";
    QTest::newRow("empty") << ""
                           << "";
}

void PathSegmentTest::encode()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(PathSegment::encode(text), encoded);
}

QTEST_GUILESS_MAIN(PathSegmentTest)
#include "PathSegmentTest.moc"
