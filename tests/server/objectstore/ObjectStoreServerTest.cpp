// velloq-server with its blobs in a real object store (the one-node Ceph cluster of
// scripts/ceph-env): several instances with no shared folder, deletes that leave no object,
// and the link page's preview and picture made from objects.
#include "support/ObjectStore.h"
#include "support/SampleFiles.h"
#include "support/ScratchDatabase.h"
#include "support/ServerClient.h"
#include "support/ServerProcess.h"

#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 chunkSize = 4 * 1024 * 1024;

struct Share
{
    QString id;
    QByteArray token;
};

} // namespace

class ObjectStoreServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ObjectStore> store;
    ServerClient client;

    Share reserve(const QUrl& base, const QString& name, qint64 size)
    {
        auto json =
            client
                .send(base, "POST", "/api/v1/shares", ServerClient::json({{"name", name}, {"size", size}}),
                      {{"Content-Type", "application/json"}})
                .json();
        return {json.value("id").toString(), json.value("writeToken").toString().toLatin1()};
    }

    int sendChunk(const QUrl& base, const Share& share, qint64 offset, const QByteArray& bytes)
    {
        return client
            .send(base, "POST", "/api/v1/shares/" + share.id + "/chunk",
                  ServerClient::chunkForm("b0und", offset, bytes),
                  {{"Content-Type", "multipart/form-data; boundary=b0und"},
                   {"Authorization", "Bearer " + share.token}})
            .status;
    }

    Share upload(const QUrl& base, const QString& name, const QByteArray& bytes)
    {
        auto share = reserve(base, name, bytes.size());
        for (qint64 offset = 0; offset < bytes.size(); offset += chunkSize)
            if (sendChunk(base, share, offset, bytes.mid(offset, chunkSize)) != 200)
                return {};
        return share;
    }

private slots:
    void init()
    {
        if (!ObjectStore::unavailable().isEmpty())
            QSKIP(qPrintable(ObjectStore::unavailable()));
        store = std::make_unique<ObjectStore>();
    }

    // A file shared through one instance downloads byte-identical, whole and in ranges that
    // cross its chunks, through another with a data folder of its own; deleted there, it
    // leaves no object behind.
    void twoInstancesWithoutASharedFolder()
    {
        if (!ScratchDatabase::unavailable().isEmpty())
            QSKIP(qPrintable(ScratchDatabase::unavailable()));
        ScratchDatabase database;
        QVERIFY(!database.url().isEmpty());
        const auto arguments = QStringList{"--database", database.url()} + store->serverArguments();
        ServerProcess one, two;
        QVERIFY2(one.start(arguments), qPrintable(one.log()));
        QVERIFY2(two.start(arguments), qPrintable(two.log()));

        const auto bytes = ServerClient::pattern(2 * chunkSize + 1000, 9);
        auto share = upload(one.baseUrl(), "big.bin", bytes);
        QVERIFY(!share.id.isEmpty());
        QCOMPARE(store->list().size(), 3);

        const QString download = "/s/" + share.id + "/download";
        QVERIFY(client.send(two.baseUrl(), "GET", download).body == bytes);
        struct Case
        {
            QByteArray range;
            qint64 first, length;
        };
        for (const auto& c : {Case{"bytes=4194000-8389000", 4194000, 8389001 - 4194000},
                              Case{"bytes=-1500", bytes.size() - 1500, 1500}, Case{"bytes=5-5", 5, 1}}) {
            auto part = client.send(two.baseUrl(), "GET", download, {}, {{"Range", c.range}});
            QCOMPARE(part.status, 206);
            QVERIFY2(part.body == bytes.mid(c.first, c.length), c.range.constData());
        }

        auto removed = client.send(two.baseUrl(), "DELETE", "/api/v1/shares/" + share.id, {},
                                   {{"Authorization", "Bearer " + share.token}});
        QVERIFY2(removed.status == 200 || removed.status == 204, qPrintable(QString::number(removed.status)));
        QCOMPARE(store->list(), QStringList());
        QCOMPARE(client.send(one.baseUrl(), "GET", download).status, 404);
        QVERIFY(one.stop());
        QVERIFY(two.stop());
    }

    // Housekeeping takes the objects of an upload that stopped, as DELETE does.
    void housekeepingRemovesTheObjectsOfAStoppedUpload()
    {
        ServerProcess server;
        QVERIFY2(server.start(store->serverArguments()), qPrintable(server.log()));
        const auto bytes = ServerClient::pattern(chunkSize + 10, 3);
        auto share = reserve(server.baseUrl(), "stopped.bin", bytes.size());
        QCOMPARE(sendChunk(server.baseUrl(), share, 0, bytes.left(chunkSize)), 200);
        QCOMPARE(store->list().size(), 1);
        QVERIFY(server.stop());
        // An expiry of 0 clears every unfinished upload at the start.
        QVERIFY2(server.start(store->serverArguments() + QStringList{"--upload-expiry", "0"}),
                 qPrintable(server.log()));
        QTRY_COMPARE_WITH_TIMEOUT(store->list(), QStringList(), 10000);
        QVERIFY(server.stop());
    }

    // The page's text preview is read from the object, and the card picture is made from a
    // copy of it for the helper that decodes pictures.
    void linkPagePreviewAndPicture()
    {
        ServerProcess server;
        QVERIFY2(server.start(store->serverArguments()), qPrintable(server.log()));
        auto text = upload(server.baseUrl(), "notes.txt", "Objects hold these words.");
        QVERIFY(
            client.send(server.baseUrl(), "GET", "/s/" + text.id).body.contains("Objects hold these words."));

        auto image = upload(server.baseUrl(), "wide.png", SampleFiles::quarters(2400, 1600));
        auto picture = client.send(server.baseUrl(), "GET", "/s/" + image.id + "/thumbnail");
        QVERIFY2(picture.status == 200, qPrintable(server.log()));
        QCOMPARE(QImage::fromData(picture.body, "JPEG").size(), QSize(1200, 800));
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(ObjectStoreServerTest)
#include "ObjectStoreServerTest.moc"
