/*
 * Checks how form bodies are taken apart and how request targets are split, directly in this
 * process without a server. For bodies, parse feeds a MultipartParser piece by piece, and its
 * callbacks collect the parts into an Outcome. The main rule is that the outcome must not depend
 * on where the input is cut, because a network may deliver a body in any pieces. The boundary and
 * target tests are plain tables of input and expected result, in which a refusal is an empty
 * optional.
 */
#include "http/MultipartParser.h"
#include "http/Target.h"

#include <QTest>

#include <string>
#include <vector>

using velloq::server::MultipartParser;
using velloq::server::Target;

namespace {

// One part as the callbacks reported it. The defaulted comparison covers all four fields, so whole
// lists of parts can be compared at once.
struct Part
{
    std::string name;
    std::string filename;
    std::string type;
    std::string data;
    bool operator==(const Part&) const = default;
};

// When ok is false, parts may still hold what was reported before the refusal, so it has a meaning
// only together with ok.
struct Outcome
{
    bool ok = false;
    std::vector<Part> parts;
};

// Feeds `body` in pieces cut at `cuts` (ascending offsets).
Outcome parse(const std::string& boundary, const std::string& body, const std::vector<std::size_t>& cuts = {})
{
    Outcome outcome;
    MultipartParser parser(boundary);
    parser.onPartBegin = [&](const MultipartParser::PartHeaders& h) {
        // A part without a file name gets "-", which keeps it apart from one whose file name is
        // empty.
        outcome.parts.push_back({h.name, h.filename.value_or("-"), h.contentType, {}});
    };
    // The data of one part may come in several calls, so each is appended to the newest part. This
    // relies on onPartBegin having been called first.
    parser.onPartData = [&](std::string_view d) { outcome.parts.back().data.append(d); };
    std::size_t from = 0;
    bool alive = true;
    // Once a feed returns false, the short circuit skips the remaining feeds and finish. A cut at
    // 0 or at the end of the body gives an empty piece, which must do no harm.
    for (auto cut : cuts) {
        alive = alive && parser.feed(std::string_view(body).substr(from, cut - from));
        from = cut;
    }
    alive = alive && parser.feed(std::string_view(body).substr(from));
    outcome.ok = alive && parser.finish();
    return outcome;
}

const std::string B = "XyZ-0123";

// The two-part form of an upload: the offset as a plain field, then the bytes as a file. The line
// break before each delimiter belongs to the delimiter, not to the data.
std::string chunkBody(const std::string& offset, const std::string& bytes)
{
    return "--" + B + "\r\nContent-Disposition: form-data; name=\"offset\"\r\n\r\n" + offset + "\r\n--" + B +
           "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           bytes + "\r\n--" + B + "--\r\n";
}

} // namespace

// Lets the data tables carry std::string, which holds NUL bytes and is what the parser is fed
// from.
Q_DECLARE_METATYPE(std::string)

class MultipartParserTest : public QObject
{
    Q_OBJECT

private slots:
    void bodies_data()
    {
        // The columns parts and lastData are read only where ok is true; the refused rows fill
        // them with 0 and an empty string.
        QTest::addColumn<std::string>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("parts");
        QTest::addColumn<std::string>("lastData");

        QTest::newRow("client chunk") << chunkBody("0", "abc") << true << 2 << std::string("abc");
        QTest::newRow("empty chunk data") << chunkBody("7", "") << true << 2 << std::string();
        // Bytes that start like a delimiter but are not one stay data.
        const std::string tricky = "a\r\n--XyZ-012\r\n--XyZ\r\n-\r\r\n--";
        // The first look-alike is a line break, two dashes and the boundary without its last
        // character. The data then ends in "\r\n--", right before the real delimiter starts the
        // same way.
        QTest::newRow("delimiter look-alikes") << chunkBody("0", tricky) << true << 2 << tricky;
        // Longer than the pieces the parser takes apart at a time, look-alikes all along.
        std::string longer;
        // Each round adds the length so far as digits, so the repeats differ and a piece lost or
        // given twice would show.
        while (longer.size() < 3000)
            longer += tricky + std::to_string(longer.size());
        QTest::newRow("long data with look-alikes") << chunkBody("0", longer) << true << 2 << longer;
        // The length 5 is needed because the text starts with a NUL.
        QTest::newRow("binary with NUL and CR")
            << chunkBody("0", std::string("\0\r\0\n\xff", 5)) << true << 2 << std::string("\0\r\0\n\xff", 5);
        // The epilogue holds the delimiter again; after the closing one it must not start another
        // part.
        QTest::newRow("preamble and epilogue")
            << "ignored preamble\r\n" + chunkBody("1", "x") + "epilogue --" + B + "\r\n"
            << true << 2 << std::string("x");
        QTest::newRow("transport padding")
            << "--" + B + " \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--" + B + "--" << true
            << 1 << std::string("v");
        QTest::newRow("header names in any case")
            << "--" + B + "\r\ncontent-disposition: FORM-DATA; NAME=\"a\"\r\n\r\nv\r\n--" + B + "--" << true
            << 1 << std::string("v");
        // 120 bytes end in the second part's header, just after name="chunk". The offset part is
        // complete by then, yet the body as a whole is refused.
        QTest::newRow("truncated data")
            << chunkBody("0", "abc").substr(0, 120) << false << 0 << std::string();
        QTest::newRow("no closing delimiter")
            << "--" + B + "\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--" + B + "\r\n"
            << false << 0 << std::string();
        QTest::newRow("empty body") << std::string() << false << 0 << std::string();
        // A closing delimiter alone is well formed but carries nothing, and is refused.
        QTest::newRow("no parts") << "--" + B + "--\r\n" << false << 0 << std::string();
        QTest::newRow("no boundary at all") << std::string(200, 'x') << false << 0 << std::string();
        QTest::newRow("garbage after delimiter")
            << "--" + B + "junk\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--" + B + "--" << false
            << 0 << std::string();
        QTest::newRow("header line without colon")
            << "--" + B + "\r\nContent-Disposition form-data\r\n\r\nv\r\n--" + B + "--" << false << 0
            << std::string();
        QTest::newRow("part without disposition")
            << "--" + B + "\r\nContent-Type: text/plain\r\n\r\nv\r\n--" + B + "--" << false << 0
            << std::string();
        QTest::newRow("unterminated quoted name")
            << "--" + B + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--" + B + "--" << false
            << 0 << std::string();
        QTest::newRow("header section too long")
            << "--" + B + "\r\nContent-Disposition: form-data; name=a\r\nX: " + std::string(9000, 'h') +
                   "\r\n\r\nv\r\n--" + B + "--"
            << false << 0 << std::string();
        std::string many;
        // Seventeen small parts, each valid by itself, so only their number can be the reason for
        // the refusal.
        for (int i = 0; i < 17; ++i)
            many += "--" + B + "\r\nContent-Disposition: form-data; name=p\r\n\r\nv\r\n";
        QTest::newRow("too many parts") << many + "--" + B + "--" << false << 0 << std::string();
    }

    // Every body gives the same outcome whole, split at any single point, and byte by byte.
    void bodies()
    {
        QFETCH(std::string, body);
        QFETCH(bool, ok);
        QFETCH(int, parts);
        QFETCH(std::string, lastData);

        // The result of feeding the body in one go is the measure for all the split runs below.
        auto whole = parse(B, body);
        QCOMPARE(whole.ok, ok);
        if (ok) {
            QCOMPARE(int(whole.parts.size()), parts);
            QVERIFY(whole.parts.back().data == lastData);
        }
        // Tries each cut, including both ends. The body is parsed once per byte, so the time grows
        // with the square of its length: 3000 bytes already mean about nine million bytes fed.
        // Keep new rows short.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            auto split = parse(B, body, {cut});
            QVERIFY2(split.ok == whole.ok, qPrintable(QStringLiteral("split at %1").arg(cut)));
            // For refused bodies only the refusal is compared, not the parts reported before it.
            if (ok)
                QVERIFY2(split.parts == whole.parts, qPrintable(QStringLiteral("split at %1").arg(cut)));
        }
        std::vector<std::size_t> everyByte;
        // Cuts at 1, 2, 3 and so on make each piece one byte long. An empty body gives no cuts and
        // is fed once, as an empty piece.
        for (std::size_t i = 1; i < body.size(); ++i)
            everyByte.push_back(i);
        auto bytewise = parse(B, body, everyByte);
        QCOMPARE(bytewise.ok, whole.ok);
        if (ok)
            QVERIFY(bytewise.parts == whole.parts);
    }

    void fieldsOfTheClientChunk()
    {
        auto outcome = parse(B, chunkBody("4194304", "data"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.parts.size(), std::size_t(2));
        // The offset arrives as text, and a part that names no type has an empty one.
        QVERIFY((outcome.parts[0] == Part{"offset", "-", "", "4194304"}));
        QVERIFY((outcome.parts[1] == Part{"chunk", "chunk", "application/octet-stream", "data"}));
    }

    void boundaries_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("boundary"); // empty: refused

        QTest::newRow("client form") << "multipart/form-data; boundary=0F1E2D3C-AAAA-BBBB-CCCC-001122334455"
                                     << "0F1E2D3C-AAAA-BBBB-CCCC-001122334455";
        // Quotes allow a space and a colon inside the boundary; they are not part of the result.
        QTest::newRow("quoted, with space") << "multipart/form-data; boundary=\"a b:c\""
                                            << "a b:c";
        QTest::newRow("type in capitals, extra parameter") << "Multipart/Form-Data; charset=x; boundary=zz"
                                                           << "zz";
        QTest::newRow("no boundary") << "multipart/form-data"
                                     << "";
        QTest::newRow("empty boundary") << "multipart/form-data; boundary=\"\""
                                        << "";
        // One more than the 70 characters the MIME standard allows.
        QTest::newRow("boundary too long") << "multipart/form-data; boundary=" + QString(71, 'a') << "";
        // The same standard forbids a space at the end, even inside quotes.
        QTest::newRow("ends in space") << "multipart/form-data; boundary=\"ab \""
                                       << "";
        QTest::newRow("other type") << "multipart/mixed; boundary=ab"
                                    << "";
        QTest::newRow("JSON") << "application/json"
                              << "";
    }

    void boundaries()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, boundary);
        auto found = MultipartParser::boundaryOf(contentType.toStdString());
        // A refusal becomes a null QString, which compares equal to the empty text in the table.
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), boundary);
    }

    void targets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("segments"); // empty list and !valid: refused
        QTest::addColumn<bool>("valid");

        QTest::newRow("share") << "/api/v1/shares/abc" << QStringList{"api", "v1", "shares", "abc"} << true;
        // The target is split at its slashes first and decoded afterwards. Decoding first would
        // turn a%2Fb into two segments and shift every one after it.
        QTest::newRow("encoded slash stays in its segment")
            << "/api/v1/shares/a%2Fb/chunk" << QStringList{"api", "v1", "shares", "a/b", "chunk"} << true;
        // Two dots come through as an ordinary segment, here and when encoded as in the next row,
        // so code that uses segments must not take them for harmless names.
        QTest::newRow("dot segments are not resolved")
            << "/api/v1/shares/../x" << QStringList{"api", "v1", "shares", "..", "x"} << true;
        QTest::newRow("encoded dots") << "/s/%2e%2E" << QStringList{"s", ".."} << true;
        QTest::newRow("query dropped") << "/s/abc?x=1" << QStringList{"s", "abc"} << true;
        // The root is valid and has no segments. Refused targets have an empty list as well, so
        // the valid column is needed to tell them apart.
        QTest::newRow("root") << "/" << QStringList{} << true;
        QTest::newRow("broken escape") << "/s/%zz" << QStringList{} << false;
        QTest::newRow("cut escape") << "/s/%4" << QStringList{} << false;
        QTest::newRow("absolute form") << "http://host/s/abc" << QStringList{} << false;
        QTest::newRow("asterisk") << "*" << QStringList{} << false;
    }

    void targets()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, segments);
        QFETCH(bool, valid);
        auto parsed = Target::parse(target.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        // Nothing was parsed here, so the segments below must not be touched.
        if (!valid)
            return;
        QStringList got;
        for (const auto& s : parsed->segments)
            got << QString::fromStdString(s);
        QCOMPARE(got, segments);
    }
};

QTEST_GUILESS_MAIN(MultipartParserTest)
#include "MultipartParserTest.moc"
