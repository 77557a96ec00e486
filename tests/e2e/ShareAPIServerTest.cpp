// The client's share protocol against the real velloq-server: every request round-trips
// and every answer decodes under the client's strict rules.
#include "core/APIError.h"
#include "core/Share.h"
#include "services/ShareAPI.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <exception>
#include <optional>

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

QByteArray get(const QUrl& url)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setTransferTimeout(120000);
    auto* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    auto body = reply->readAll();
    reply->deleteLater();
    return body;
}

} // namespace

class ShareAPIServerTest : public QObject
{
    Q_OBJECT

    ServerProcess server;

private slots:
    void initTestCase() { QVERIFY2(server.start({"--max-file-size", "64M"}), qPrintable(server.log())); }
    void cleanupTestCase() { QVERIFY2(server.stop(), qPrintable(server.log())); }

    void everyRequestRoundTrips()
    {
        const ShareAPI api(server.baseUrl());
        const auto bytes = pattern(2 * 4194304 + 1000);

        auto reserved = run(api.reserve(QStringLiteral("notes été.txt"), bytes.size()));
        QVERIFY(!reserved.error);
        auto share = *reserved.value;
        QVERIFY(share.writeToken);
        QVERIFY(share.createdAt);
        QCOMPARE(share.status, "pending");
        QCOMPARE(share.name, "notes été.txt");
        QVERIFY(share.chunkSize >= 1 && share.chunkSize <= 4194304);
        const auto token = *share.writeToken;

        auto fetched = run(api.fetch(share.id));
        QVERIFY(!fetched.error);
        QVERIFY(!fetched.value->writeToken);
        QVERIFY(fetched.value->stats);
        QCOMPARE(fetched.value->url, share.url);

        auto first = run(api.chunk(share.id, token, 0, bytes.left(share.chunkSize)));
        QVERIFY(!first.error);
        QCOMPARE(first.value->offset, share.chunkSize);

        // A stale offset: 409 with the service's state, the engine's resynchronisation input.
        auto stale = run(api.chunk(share.id, token, 0, bytes.left(10)));
        auto conflict = errorOf<APIError>(stale);
        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(conflict->errorDescription, "The upload state changed.");
        QVERIFY(conflict->share);
        QCOMPARE(conflict->share->offset, share.chunkSize);

        // Given up, then resumed where the service stopped.
        run(api.failure(share.id, token));
        QCOMPARE(run(api.fetch(share.id)).value->status, "failed");
        auto resumed = run(api.retryUpload(share.id, token));
        QVERIFY(!resumed.error);
        QCOMPARE(resumed.value->status, "pending");
        QCOMPARE(resumed.value->offset, share.chunkSize);

        auto state = *resumed.value;
        while (state.status == "pending") {
            auto count = qMin(state.size - state.offset, state.chunkSize);
            auto next = run(api.chunk(share.id, token, state.offset, bytes.mid(state.offset, count)));
            QVERIFY(!next.error);
            state = *next.value;
        }
        QCOMPARE(state.status, "ready");
        QCOMPARE(state.offset, bytes.size());
        QVERIFY(state.uploadedAt);

        auto named = run(api.alias(share.id, token, QStringLiteral("round-trip-notes")));
        QVERIFY(!named.error);
        QCOMPARE(named.value->alias, QStringLiteral("round-trip-notes"));
        QVERIFY(named.value->aliasUrl);
        QCOMPARE(named.value->aliasUrl->path(), "/round-trip-notes");

        // Both links give the same bytes; the statistics show both in the current hour.
        const auto hour = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH"));
        QVERIFY(get(share.url).contains("notes"));
        QVERIFY(get(QUrl(share.url.toString() + "/download")) == bytes);
        QVERIFY(get(QUrl(named.value->aliasUrl->toString() + "/download")) == bytes);
        auto stats = run(api.fetch(share.id)).value->stats;
        QVERIFY(stats);
        QCOMPARE(stats->views, 1);
        QCOMPARE(stats->downloads, 2);
        QVERIFY(stats->hourly);
        if (stats->hourly->contains(hour)) // unless the hour turned meanwhile
            QCOMPARE(stats->hourly->value(hour), (QList<qint64>{1, 2}));

        auto cleared = run(api.alias(share.id, token, std::nullopt));
        QVERIFY(!cleared.error);
        QVERIFY(!cleared.value->alias);
        QVERIFY(!cleared.value->aliasUrl);
    }

    void refusalsMapToTheClientsMessages()
    {
        const ShareAPI api(server.baseUrl());
        auto one = *run(api.reserve(QStringLiteral("a.txt"), 10)).value;
        auto two = *run(api.reserve(QStringLiteral("b.txt"), 10)).value;
        QVERIFY(!run(api.alias(two.id, *two.writeToken, QStringLiteral("taken-name"))).error);

        auto taken = errorOf<APIError>(run(api.alias(one.id, *one.writeToken, QStringLiteral("taken-name"))));
        QVERIFY(taken);
        QCOMPARE(taken->status, 409);
        QCOMPARE(taken->errorDescription, "This name is already taken.");

        auto invalid = errorOf<APIError>(run(api.alias(one.id, *one.writeToken, QStringLiteral("abc"))));
        QVERIFY(invalid);
        QCOMPARE(invalid->status, 400);
        QCOMPARE(invalid->errorDescription, "Use at least 6 characters.");

        auto unauthorised = errorOf<APIError>(run(api.retryUpload(one.id, *two.writeToken)));
        QVERIFY(unauthorised);
        QCOMPARE(unauthorised->status, 401);
        QCOMPARE(unauthorised->errorDescription, "The server refused this request.");

        auto missing = errorOf<APIError>(run(api.fetch(QStringLiteral("no/such/share"))));
        QVERIFY(missing);
        QCOMPARE(missing->status, 404);
        QCOMPARE(missing->errorDescription, "The share could not be found.");

        auto tooLarge = errorOf<APIError>(run(api.reserve(QStringLiteral("huge.iso"), 65 * 1024 * 1024)));
        QVERIFY(tooLarge);
        QCOMPARE(tooLarge->status, 413);
        QCOMPARE(tooLarge->errorDescription,
                 QStringLiteral("The file exceeds the server\u2019s size limit."));

        auto empty = run(api.reserve(QStringLiteral("empty"), 0));
        QVERIFY(!empty.error);
        QCOMPARE(empty.value->status, "ready");
    }
};

QTEST_GUILESS_MAIN(ShareAPIServerTest)
#include "ShareAPIServerTest.moc"
