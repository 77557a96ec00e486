#include "core/Share.h"
#include "core/APIError.h"
#include "core/Failure.h"
#include "core/Reservation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// A complete answer; rows below replace or remove one key of it.
QJsonObject fullShare()
{
    return QJsonDocument::fromJson(
               "{"
               "\"id\": \"s1\", \"url\": \"https://velloq.test/s/s1\", \"name\": \"a.txt\","
               "\"size\": 5000000000, \"offset\": 4194304, \"chunkSize\": 4194304, \"status\": \"pending\","
               "\"writeToken\": \"w\", \"createdAt\": \"2025-03-01T09:30:00Z\", \"uploadedAt\": "
               "\"2025-03-01T11:30:00+02:00\","
               "\"stats\": {\"views\": 3, \"downloads\": 1, \"hourly\": {\"2025-03-01T09\": [3], \"junk\": "
               "[]}},"
               "\"alias\": \"nice\", \"aliasUrl\": \"https://velloq.test/nice\", \"unknown\": {\"ignored\": "
               "true},"
               "\"expiry\": {\"maxSeconds\": 172800, \"later\": 1}, \"expiresAt\": \"2025-03-02T09:30:00Z\", "
               "\"maxDownloads\": 10"
               "}")
        .object();
}

QByteArray with(const QString& key, const QJsonValue& value)
{
    QJsonObject object = fullShare();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class ShareTest : public QObject
{
    Q_OBJECT
private slots:
    void decodesCompleteAnswer();
    void optionalKeysMayBeAbsentOrNull();
    void rejects_data();
    void rejects();
    void exactIntegers();
    void encodeRoundTrips();
    void expiryCap_data();
    void expiryCap();
    void failure_data();
    void failure();
    void reservationEncoding();
    void apiErrorDescription();
};

void ShareTest::decodesCompleteAnswer()
{
    const auto share = Share::decode(QJsonDocument(fullShare()).toJson());
    QVERIFY(share);
    QCOMPARE(share->id, QStringLiteral("s1"));
    QCOMPARE(share->url, QUrl(QStringLiteral("https://velloq.test/s/s1")));
    QCOMPARE(share->size, 5'000'000'000LL);
    QCOMPARE(share->offset, 4'194'304LL);
    QCOMPARE(share->status, QStringLiteral("pending"));
    QCOMPARE(share->writeToken, std::optional<QString>(QStringLiteral("w")));
    QCOMPARE(*share->createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    QCOMPARE(*share->uploadedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    QCOMPARE(share->stats->views, 3);
    QCOMPARE(share->stats->downloads, 1);
    // Readers interpret the hours; the record keeps them as sent.
    QCOMPARE(share->stats->hourly->value(QStringLiteral("2025-03-01T09")), QList<qint64>{3});
    QVERIFY(share->stats->hourly->contains(QStringLiteral("junk")));
    QCOMPARE(share->alias, std::optional<QString>(QStringLiteral("nice")));
    QCOMPARE(*share->aliasUrl, QUrl(QStringLiteral("https://velloq.test/nice")));
    QCOMPARE(share->expiry->maxSeconds, 172800);
    QCOMPARE(*share->expiresAt, QDateTime(QDate(2025, 3, 2), QTime(9, 30), Qt::UTC));
    QCOMPARE(share->maxDownloads, 10);
}

void ShareTest::optionalKeysMayBeAbsentOrNull()
{
    QJsonObject object = fullShare();
    for (const char* key : {"writeToken", "createdAt", "uploadedAt", "stats", "alias", "expiry"})
        object.remove(QLatin1String(key));
    object.insert(QStringLiteral("aliasUrl"), QJsonValue::Null);
    object.insert(QStringLiteral("expiresAt"), QJsonValue::Null);
    object.insert(QStringLiteral("maxDownloads"), QJsonValue::Null);
    const auto share = Share::decode(QJsonDocument(object).toJson());
    QVERIFY(share);
    QVERIFY(!share->writeToken && !share->createdAt && !share->uploadedAt && !share->stats && !share->alias &&
            !share->aliasUrl && !share->expiry && !share->expiresAt && !share->maxDownloads);

    // A service that offers expiry without a cap: the empty object.
    object.insert(QStringLiteral("expiry"), QJsonObject{});
    const auto uncapped = Share::decode(QJsonDocument(object).toJson());
    QVERIFY(uncapped && uncapped->expiry && !uncapped->expiry->maxSeconds);
    QVERIFY(uncapped->expiry->allows(std::nullopt));

    object = fullShare();
    object.insert(QStringLiteral("stats"), QJsonObject{{"views", 0}, {"downloads", 0}});
    const auto noHourly = Share::decode(QJsonDocument(object).toJson());
    QVERIFY(noHourly && noHourly->stats && !noHourly->stats->hourly);
}

void ShareTest::rejects_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("truncated") << QJsonDocument(fullShare()).toJson().chopped(2);
    for (const char* key : {"id", "url", "name", "size", "offset", "chunkSize", "status"}) {
        QTest::addRow("missing %s", key) << with(QLatin1String(key), QJsonValue::Undefined);
        QTest::addRow("null %s", key) << with(QLatin1String(key), QJsonValue::Null);
    }
    QTest::newRow("id number") << with(QStringLiteral("id"), 7);
    QTest::newRow("size text") << with(QStringLiteral("size"), QStringLiteral("3"));
    QTest::newRow("size fraction") << with(QStringLiteral("size"), 3.5);
    QTest::newRow("size too large") << with(QStringLiteral("size"), 1e20);
    QTest::newRow("offset bool") << with(QStringLiteral("offset"), true);
    QTest::newRow("status number") << with(QStringLiteral("status"), 1);
    QTest::newRow("relative url") << with(QStringLiteral("url"), QStringLiteral("/s/s1"));
    QTest::newRow("empty url") << with(QStringLiteral("url"), QString());
    QTest::newRow("alias url relative") << with(QStringLiteral("aliasUrl"), QStringLiteral("nice"));
    QTest::newRow("token number") << with(QStringLiteral("writeToken"), 1);
    QTest::newRow("fractional date") << with(QStringLiteral("createdAt"),
                                             QStringLiteral("2025-03-01T09:30:00.123Z"));
    QTest::newRow("date number") << with(QStringLiteral("createdAt"), 1740821400);
    QTest::newRow("date without zone")
        << with(QStringLiteral("uploadedAt"), QStringLiteral("2025-03-01T09:30:00"));
    QTest::newRow("expiry not object") << with(QStringLiteral("expiry"), true);
    QTest::newRow("expiry cap text") << with(QStringLiteral("expiry"), QJsonObject{{"maxSeconds", "2d"}});
    QTest::newRow("expiry date fraction")
        << with(QStringLiteral("expiresAt"), QStringLiteral("2025-03-02T09:30:00.5Z"));
    QTest::newRow("download limit text") << with(QStringLiteral("maxDownloads"), QStringLiteral("10"));
    QTest::newRow("stats without downloads") << with(QStringLiteral("stats"), QJsonObject{{"views", 1}});
    QTest::newRow("stats array") << with(QStringLiteral("stats"), QJsonArray{1, 2});
    QTest::newRow("hourly not object")
        << with(QStringLiteral("stats"), QJsonObject{{"views", 1}, {"downloads", 1}, {"hourly", 3}});
    QTest::newRow("hourly text count") << with(
        QStringLiteral("stats"), QJsonObject{{"views", 1},
                                             {"downloads", 1},
                                             {"hourly", QJsonObject{{"2025-03-01T09", QJsonArray{"1"}}}}});
    QTest::newRow("hourly entry not list")
        << with(QStringLiteral("stats"),
                QJsonObject{{"views", 1}, {"downloads", 1}, {"hourly", QJsonObject{{"2025-03-01T09", 1}}}});
}

void ShareTest::rejects()
{
    QFETCH(QByteArray, json);
    QVERIFY2(!Share::decode(json), json.constData());
}

void ShareTest::exactIntegers()
{
    // Sizes beyond 2^53 survive exactly; integral doubles are integers too.
    const auto big = Share::decode(with(QStringLiteral("size"), QJsonValue(qint64(9'007'199'254'740'993LL))));
    QVERIFY(big);
    QCOMPARE(big->size, 9'007'199'254'740'993LL);
    QByteArray text = with(QStringLiteral("offset"), 0);
    text.replace("\"offset\":0", "\"offset\":2.0");
    const auto integral = Share::decode(text);
    QVERIFY(integral);
    QCOMPARE(integral->offset, 2);
}

void ShareTest::encodeRoundTrips()
{
    const auto share = Share::decode(QJsonDocument(fullShare()).toJson());
    QVERIFY(share);
    const QByteArray encoded = share->encode();
    QVERIFY(encoded.contains("\"uploadedAt\":\"2025-03-01T09:30:00Z\""));
    QVERIFY(!encoded.contains("unknown"));
    QCOMPARE(Share::decode(encoded), share);

    Share minimal = *share;
    minimal.writeToken.reset();
    minimal.stats.reset();
    minimal.aliasUrl.reset();
    const QJsonObject object = QJsonDocument::fromJson(minimal.encode()).object();
    QVERIFY(!object.contains(QStringLiteral("writeToken")));
    QVERIFY(!object.contains(QStringLiteral("stats")));
    QVERIFY(!object.contains(QStringLiteral("aliasUrl")));
    QCOMPARE(Share::decode(minimal.encode()), minimal);
}

// A capped service takes expiries up to its cap only, and requires one.
void ShareTest::expiryCap_data()
{
    QTest::addColumn<std::optional<qint64>>("maxSeconds");
    QTest::addColumn<std::optional<qint64>>("seconds");
    QTest::addColumn<bool>("allowed");
    const std::optional<qint64> never;
    const std::optional<qint64> twoDays = 172800;
    QTest::newRow("no cap, never") << never << never << true;
    QTest::newRow("no cap, a year") << never << std::optional<qint64>(365 * 86400) << true;
    QTest::newRow("cap, never") << twoDays << never << false;
    QTest::newRow("cap, a day") << twoDays << std::optional<qint64>(86400) << true;
    QTest::newRow("cap, exactly") << twoDays << twoDays << true;
    QTest::newRow("cap, a week") << twoDays << std::optional<qint64>(7 * 86400) << false;
    QTest::newRow("zero cap") << std::optional<qint64>(0) << never << true;
}

void ShareTest::expiryCap()
{
    QFETCH(std::optional<qint64>, maxSeconds);
    QFETCH(std::optional<qint64>, seconds);
    QFETCH(bool, allowed);
    QCOMPARE(Share::Expiry{maxSeconds}.allows(seconds), allowed);
}

void ShareTest::failure_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    QTest::newRow("message") << QByteArray("{\"error\":\"Taken.\",\"code\":4}") << "Taken.";
    QTest::newRow("empty message") << QByteArray("{\"error\":\"\"}") << "";
    QTest::newRow("no error") << QByteArray("{\"message\":\"x\"}") << QString();
    QTest::newRow("error number") << QByteArray("{\"error\":4}") << QString();
    QTest::newRow("not json") << QByteArray("Taken.") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void ShareTest::failure()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const auto failure = Failure::decode(json);
    QCOMPARE(failure.has_value(), !error.isNull());
    if (failure)
        QCOMPARE(failure->error, error);
}

void ShareTest::reservationEncoding()
{
    const Reservation reservation{QStringLiteral("na\"me/é.txt"), 5'000'000'000LL};
    const QByteArray expected = "{\"name\":\"na\\\"me/é.txt\",\"size\":5000000000}";
    QCOMPARE(reservation.encode(), expected);
}

void ShareTest::apiErrorDescription()
{
    const APIError tooLarge(QString::fromUtf8("The file exceeds the server\u2019s size limit."), 413);
    QCOMPARE(tooLarge.description(), QString::fromUtf8("The file exceeds the server\u2019s size limit."));
    QCOMPARE(QByteArray(tooLarge.what()), QByteArray("The file exceeds the server\xE2\x80\x99s size limit."));
    QCOMPARE(tooLarge.status, std::optional<int>(413));
    QVERIFY(!tooLarge.share && !tooLarge.payload);

    const Error& base = tooLarge;
    QCOMPARE(base.description(), tooLarge.description());
    QCOMPARE(APIError(std::nullopt).description(), QString());
}

QTEST_GUILESS_MAIN(ShareTest)
#include "ShareTest.moc"
