/*
 * Finds a picture of a file by trying sources in a fixed order: cached flavors large enough for
 * the request, the D-Bus service, a local decode on a pool thread, and last the undersized cached
 * flavors. thumbnail() drives that chain; askService() only waits until the service is done, and
 * the picture is then read back from the cache. The signal slots reach the waiting coroutine
 * through m_waiting and m_early, both keyed by request handle. The object may die during a
 * co_await, so members are used afterwards only behind a QPointer check.
 */
#include "FreedesktopThumbnails.h"

#include "core/CancelToken.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

namespace {

const QString service = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString objectPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

// Flavors big enough for `pixels`, smallest first; then the smaller ones, largest first, as a
// last resort for types we cannot render ourselves.
QList<QString> flavorsFor(QSize pixels, bool bigEnough)
{
    // The longer side decides: for 200x100 the edge is 200, so bigEnough gives large, x-large,
    // xx-large, and its opposite gives only normal. Above 1024 the bigEnough list is empty.
    const int edge = std::max(pixels.width(), pixels.height());
    QList<QString> names;
    for (const auto& flavor : FreedesktopThumbnails::flavors) {
        if ((flavor.size >= edge) == bigEnough)
            names.append(QLatin1String(flavor.name));
    }
    if (!bigEnough)
        std::reverse(names.begin(), names.end());
    return names;
}

// The largest picture of `image` that fits in `pixels`, never enlarged.
QImage fitted(const QImage& image, QSize pixels)
{
    // A null image passes through unchanged, so callers can still test the result with isNull().
    if (image.isNull() || (image.width() <= pixels.width() && image.height() <= pixels.height()))
        return image;
    return image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

FreedesktopThumbnails::FreedesktopThumbnails(QDBusConnection bus, QString cache, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_cache(std::move(cache))
{
    if (m_cache.isEmpty())
        m_cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                  QStringLiteral("/thumbnails");
}

QString FreedesktopThumbnails::cacheFile(const QString& cache, const QString& flavor,
                                         const QByteArray& fileUri)
{
    // The hash covers the exact encoded bytes, so the same file under a differently escaped URI
    // leads to another name and a cache miss.
    const QByteArray md5 = QCryptographicHash::hash(fileUri, QCryptographicHash::Md5).toHex();
    return cache + u'/' + flavor + u'/' + QString::fromLatin1(md5) + QStringLiteral(".png");
}

std::optional<QImage> FreedesktopThumbnails::cached(const QString& cacheFile, const QByteArray& fileUri,
                                                    qint64 mtimeSeconds)
{
    // The image's own text: QImageReader::text() splits keys at their first colon.
    QImage image;
    if (!image.load(cacheFile, "png"))
        return std::nullopt;
    // Thumbnailers may write fractions of a second; the file system's whole seconds decide.
    bool ok = false;
    // A missing entry reads as an empty string, which fails the conversion and counts as a miss.
    // The cast drops fractions: 1700000000.52 matches 1700000000.
    const double mtime = image.text(QStringLiteral("Thumb::MTime")).toDouble(&ok);
    if (!ok || qint64(mtime) != mtimeSeconds)
        return std::nullopt;
    // The file name holds only a hash, so the URI stored inside the picture must agree as well.
    if (image.text(QStringLiteral("Thumb::URI")).toUtf8() != fileUri)
        return std::nullopt;
    return image;
}

QImage FreedesktopThumbnails::render(const QString& path, QSize pixels)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    // Scaling during the read spares a full-size decode. When the format cannot tell its size
    // beforehand, the picture is read whole and fitted() shrinks it.
    if (size.isValid() && (size.width() > pixels.width() || size.height() > pixels.height()))
        reader.setScaledSize(size.scaled(pixels, Qt::KeepAspectRatio));
    // size() is measured before rotation, so a turned picture can still overflow the box:
    // 4000x3000 for 300x100 is read at 133x100, becomes 100x133 once turned, and is shrunk here to
    // 75x100.
    return fitted(reader.read(), pixels);
}

bool FreedesktopThumbnails::hasService()
{
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(service))
        return true;
    // A service that is not running still counts when the bus can start it on the first call.
    const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

QCoro::Task<QImage> FreedesktopThumbnails::thumbnail(QString path, QSize pixels)
{
    const QFileInfo info(path);
    if (!info.isFile() || pixels.isEmpty())
        co_return QImage();
    // The absolute path keeps the cache key independent of the working directory.
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    // Taken once, before any wait: if the file changes meanwhile, a thumbnail of the newer content
    // does not match and is passed over.
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    // A copy in the coroutine's frame, so that fromCache works without the object after a
    // suspension.
    const QString cache = m_cache;
    const auto fromCache = [&](const QList<QString>& names) -> std::optional<QImage> {
        for (const QString& flavor : names) {
            if (std::optional<QImage> image = cached(cacheFile(cache, flavor, uri), uri, mtime))
                return fitted(*image, pixels);
        }
        return std::nullopt;
    };

    const QList<QString> adequate = flavorsFor(pixels, true);
    if (std::optional<QImage> image = fromCache(adequate))
        co_return *image;

    QPointer<FreedesktopThumbnails> self(this);
    // An edge of 200 asks for large. Beyond 1024 no flavor suffices, so the biggest one is
    // requested.
    const QString flavor = adequate.isEmpty() ? QStringLiteral("xx-large") : adequate.first();
    // A true answer does not promise a picture, since errors and time-outs give it too; the second
    // look in the cache decides.
    if (hasService() && co_await askService(uri, info.absoluteFilePath(), flavor)) {
        if (std::optional<QImage> image = fromCache({flavor}))
            co_return *image;
    }
    if (!self)
        co_return QImage();

    // render() is static and gets its arguments by value, so the worker thread touches no member.
    QImage own = co_await QtConcurrent::run(&FreedesktopThumbnails::render, info.absoluteFilePath(), pixels);
    if (!own.isNull())
        co_return own;
    co_return fromCache(flavorsFor(pixels, false)).value_or(QImage());
}

QCoro::Task<bool> FreedesktopThumbnails::askService(QByteArray uri, QString path, QString flavor)
{
    QPointer<FreedesktopThumbnails> self(this);
    // One set of connections serves all requests of this object; the handle tells them apart.
    if (!m_listening) {
        // Signals first: an answer may come before the call returns.
        m_bus.connect(service, objectPath, service, QStringLiteral("Ready"), this,
                      SLOT(onReady(uint, QStringList)));
        m_bus.connect(service, objectPath, service, QStringLiteral("Error"), this,
                      SLOT(onError(uint, QStringList, int, QString)));
        m_bus.connect(service, objectPath, service, QStringLiteral("Finished"), this, SLOT(onFinished(uint)));
        m_listening = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("Queue"));
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    call << QStringList{QString::fromUtf8(uri)} << QStringList{mime} << flavor << QStringLiteral("foreground")
         << uint(0);
    // This time-out covers the call alone. The wait for the signal below has its own, so with the
    // default 10 s a request may take about 20 s.
    QDBusPendingCall pending = m_bus.asyncCall(call, int(serviceTimeout.count()));
    const QDBusPendingReply<uint> reply = co_await pending;
    // The object must be checked before m_waiting is touched, as it may have gone during the call.
    if (!self || reply.isError())
        co_return false;
    const uint handle = reply.value();
    // One latch per request: the service announces each request more than once (Ready, then
    // Finished), and the wait must end only once.
    const auto latch = std::make_shared<CancelToken>();
    m_waiting.insert(handle, latch);
    // settle() left the handle here when the answer overtook the reply. Cancelling now skips the
    // wait below, which would otherwise listen for a signal already past.
    if (m_early.remove(handle))
        latch->cancel();
    // The latch is the timer's context, so a request that ends early takes its timer with it.
    QTimer::singleShot(serviceTimeout, latch.get(), &CancelToken::cancel);
    if (!latch->isCancelled())
        co_await qCoro(latch.get(), &CancelToken::cancelled);
    if (self)
        self->m_waiting.remove(handle);
    co_return bool(self);
}

void FreedesktopThumbnails::settle(uint handle)
{
    // take() removes the entry, so a later signal for the same handle finds no waiter and goes to
    // m_early. The local pointer keeps the latch alive while cancel() wakes the coroutine.
    if (const std::shared_ptr<CancelToken> latch = m_waiting.take(handle)) {
        latch->cancel();
        return;
    }
    // Answers to other clients' requests come too: keep only a few.
    if (m_early.size() > 64)
        m_early.clear();
    m_early.insert(handle);
}

void FreedesktopThumbnails::onReady(uint handle, const QStringList&)
{
    settle(handle);
}

// A failure ends the wait as well, so thumbnail() moves on to its own rendering without sitting
// out the time-out.
void FreedesktopThumbnails::onError(uint handle, const QStringList&, int, const QString&)
{
    settle(handle);
}

void FreedesktopThumbnails::onFinished(uint handle)
{
    settle(handle);
}
