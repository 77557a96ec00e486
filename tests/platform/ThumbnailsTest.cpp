/*
 * Checks the ways a thumbnail can come about: from an entry in the on-disk cache, by rendering an
 * image file directly, and from a thumbnailer service on the session bus. writeThumbnail() makes
 * the cache entries, both for the validity rows and for FakeThumbnailer, which fills the cache
 * when a file is queued and then signals that it is ready. Colours tell the sources apart: red for
 * a prepared entry, blue for an image's own content, green for the service. Files and caches live
 * in one temporary folder, with a separate cache for each case.
 */
#include "platform/FreedesktopThumbnails.h"
#include "support/TaskOutcome.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Writes a cache entry the way thumbnailers do.
void writeThumbnail(const QString& path, const QImage& image, const QByteArray& uri, const QString& mtime)
{
    // save() creates no folders, and the flavor's folder does not exist at first.
    QDir().mkpath(QFileInfo(path).path());
    // QImage's own text: QImageWriter::setText() would split the keys at their first colon.
    QImage entry = image;
    entry.setText(u"Thumb::URI"_s, QString::fromUtf8(uri));
    entry.setText(u"Thumb::MTime"_s, mtime);
    QVERIFY(entry.save(path, "png"));
}

QImage thumbnail(FreedesktopThumbnails& thumbnails, const QString& path, QSize pixels)
{
    // The outcome must hold a value even when there is no picture; the tests recognise that case
    // by a null image.
    return *run(thumbnails.thumbnail(path, pixels)).value;
}

} // namespace

// Stands in for a thumbnailer service (tumbler) on the session bus: it renders every queued
// file as a green picture into the cache, then announces it.
class FakeThumbnailer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")
public:
    // Must be set before the first Queue() call and be the same folder the tested object reads.
    QString cache;
    // Gets one entry per Queue() call, so a test can see how often the service was asked and for
    // which flavor.
    QStringList flavors;

public slots:
    // The parameter and return types form the D-Bus signature, so they must stay as they are even
    // where a value is unused.
    uint Queue(const QStringList& uris, const QStringList&, const QString& flavor, const QString&, uint)
    {
        flavors.append(flavor);
        // Counts up from 1, so each request gets its own handle.
        const uint handle = uint(flavors.size());
        for (const QString& uri : uris) {
            const QByteArray encoded = uri.toUtf8();
            const QFileInfo file(QUrl::fromEncoded(encoded).toLocalFile());
            // The picture is 200 by 100 for any flavor. The ".25" added to the file's whole
            // seconds makes the entry usable only if fractions are ignored.
            writeThumbnail(FreedesktopThumbnails::cacheFile(cache, flavor, encoded),
                           filled({200, 100}, Qt::green), encoded,
                           QString::number(file.lastModified().toSecsSinceEpoch()) + u".25"_s);
        }
        // Delayed so that the reply carrying the handle goes out before the signals that refer to
        // it. The list is captured by value because the reference ends with this call.
        QTimer::singleShot(10, this, [this, handle, uris] {
            emit Ready(handle, uris);
            emit Finished(handle);
        });
        return handle;
    }

signals:
    void Ready(uint handle, const QStringList& uris);
    void Finished(uint handle);
};

class ThumbnailsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_folder.filePath(name));
        // QVERIFY works only in functions that return nothing, so a failure here ends the whole
        // program.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        file.write(bytes);
        return file.fileName();
    }

private slots:
    // A cached picture counts only while it was made from the file as it is now.
    void cacheEntryValidity_data()
    {
        QTest::addColumn<QString>("mtime"); // relative to the file's: "+1", "0", "0.75"…
        QTest::addColumn<bool>("otherUri");
        QTest::addColumn<bool>("used");
        QTest::newRow("same second") << u"0"_s << false << true;
        QTest::newRow("fraction of the same second") << u"0.789309"_s << false << true;
        QTest::newRow("a second later") << u"1"_s << false << false;
        QTest::newRow("a second earlier") << u"-1"_s << false << false;
        QTest::newRow("no number") << u"x"_s << false << false;
        QTest::newRow("another file's") << u"0"_s << true << false;
    }

    void cacheEntryValidity()
    {
        QFETCH(QString, mtime);
        QFETCH(bool, otherUri);
        QFETCH(bool, used);
        // The file path is the same in every row, and so is the entry's name; a cache per row
        // keeps the entries apart.
        const QString cache = m_folder.filePath(u"cache-"_s + QString::fromLatin1(QTest::currentDataTag()));
        // Not an image: only the cache can picture it.
        const QString path = makeFile(u"report.pdf"_s, "%PDF-1.4 not really");
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        const qint64 seconds = QFileInfo(path).lastModified().toSecsSinceEpoch();
        QString written = mtime;
        if (mtime != u"x"_s) {
            const double delta = mtime.toDouble();
            // Turns the offset into an absolute time. For a file changed at second 1700000000,
            // "-1" gives "1699999999" and "0.789309" gives "1700000000.789309". The row "x" skips
            // this and is written as it stands.
            written = QString::number(double(seconds) + delta, 'f', mtime.contains(u'.') ? 6 : 0);
        }
        // The entry still lies under the right file name; only the URI stored inside it differs,
        // so that text alone must rule it out.
        const QByteArray named = otherUri ? QUrl::fromLocalFile(path + u"x"_s).toEncoded() : uri;
        writeThumbnail(FreedesktopThumbnails::cacheFile(cache, u"large"_s, uri), filled({256, 128}, Qt::red),
                       named, written);

        FreedesktopThumbnails thumbnails(QDBusConnection::sessionBus(), cache);
        // The 256 by 128 entry is limited by width: 168 / 256 of 128 is 84, which fits within 86.
        const QImage image = thumbnail(thumbnails, path, {168, 86});
        QCOMPARE(!image.isNull(), used);
        if (used) {
            // Fitted into the size asked for.
            QCOMPARE(image.size(), QSize(168, 84));
            QCOMPARE(image.pixelColor(5, 5), QColor(Qt::red));
        }
    }

    // The cache file is named after the MD5 of the file's URI.
    void cacheFileName()
    {
        QCOMPARE(FreedesktopThumbnails::cacheFile(u"/c"_s, u"x-large"_s, "file:///home/user/pic.png"),
                 u"/c/x-large/990ac80fed241cea66f060334c0f158b.png"_s);
    }

    void ownRenderingOfImages()
    {
        // Nothing is put into this cache beforehand, so the first picture has to be rendered from
        // the file.
        const QString cache = m_folder.filePath(u"empty-cache"_s);
        FreedesktopThumbnails thumbnails(QDBusConnection::sessionBus(), cache);
        const QString big = m_folder.filePath(u"big.png"_s);
        QVERIFY(filled({1600, 1200}, Qt::blue).save(big));
        const QImage scaled = thumbnail(thumbnails, big, {168, 86});
        // Height is the limit here: 86 * 1600 / 1200 is 114.67, cut down to 114.
        QCOMPARE(scaled.size(), QSize(114, 86));
        QCOMPARE(scaled.pixelColor(50, 40), QColor(Qt::blue));

        // Never enlarged.
        const QString small = m_folder.filePath(u"small.png"_s);
        QVERIFY(filled({40, 30}, Qt::blue).save(small));
        QCOMPARE(thumbnail(thumbnails, small, {840, 640}).size(), QSize(40, 30));

        // Neither a file that is no image nor a missing one is an error: both give a null image.
        QVERIFY(thumbnail(thumbnails, makeFile(u"plain.txt"_s, "text"), {168, 86}).isNull());
        QVERIFY(thumbnail(thumbnails, m_folder.filePath(u"missing.png"_s), {168, 86}).isNull());
    }

    void thumbnailerServiceFillsTheCache()
    {
        // A connection of its own gives the service a bus name separate from its client's,
        // although both run in this process and share its event loop.
        QDBusConnection service =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-tumbler"_s);
        FakeThumbnailer thumbnailer;
        thumbnailer.cache = m_folder.filePath(u"service-cache"_s);
        // Registered before the name is taken, so that whoever finds the name also finds the
        // object.
        QVERIFY(service.registerObject(u"/org/freedesktop/thumbnails/Thumbnailer1"_s, &thumbnailer,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // Free only on a bus that cannot start the installed one (scripts/test-env).
        QVERIFY2(service.registerService(u"org.freedesktop.thumbnails.Thumbnailer1"_s),
                 "org.freedesktop.thumbnails.Thumbnailer1 is taken on this session bus");

        FreedesktopThumbnails thumbnails(QDBusConnection::sessionBus(), thumbnailer.cache);
        // Not a readable image, so direct rendering cannot supply the picture and it has to come
        // from the service.
        const QString path = makeFile(u"slides.odp"_s, "PK not really");
        const QImage image = thumbnail(thumbnails, path, {168, 86});
        QCOMPARE(thumbnailer.flavors, QStringList{u"large"_s});
        QCOMPARE(image.size(), QSize(168, 84));
        QCOMPARE(image.pixelColor(5, 5), QColor(Qt::green));

        // Now cached: the service is not asked again, and a larger size asks for a larger flavor.
        QVERIFY(!thumbnail(thumbnails, path, {168, 86}).isNull());
        // The count is still 1, so the second request was answered without another Queue() call.
        QCOMPARE(thumbnailer.flavors.size(), 1);
        // The cached large entry does not satisfy this size. The flavors hold up to 256, 512 and
        // 1024 pixels for large, x-large and xx-large, and a side of 840 needs the last.
        thumbnail(thumbnails, path, {840, 640});
        QCOMPARE(thumbnailer.flavors, (QStringList{u"large"_s, u"xx-large"_s}));

        // The local variable still refers to the connection, so disconnecting by name does not
        // close it at once; the service name is given up explicitly first.
        service.unregisterService(u"org.freedesktop.thumbnails.Thumbnailer1"_s);
        QDBusConnection::disconnectFromBus(u"fake-tumbler"_s);
    }
};

QTEST_MAIN(ThumbnailsTest)
#include "ThumbnailsTest.moc"
