#pragma once

#include "Thumbnails.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// Thumbnails the way the desktop's file managers share them: the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails/<flavor>/<md5 of the file URI>.png, valid while its Thumb::MTime
// is the file's modification time in whole seconds), else the org.freedesktop.thumbnails.Thumbnailer1
// service when the session has one, else our own scaled reading of image files off the main thread.
class CancelToken;

class FreedesktopThumbnails : public QObject, public Thumbnails
{
    Q_OBJECT
public:
    // `cache` is the thumbnails folder; empty means $XDG_CACHE_HOME/thumbnails.
    explicit FreedesktopThumbnails(QDBusConnection bus = QDBusConnection::sessionBus(), QString cache = {},
                                   QObject* parent = nullptr);

    QCoro::Task<QImage> thumbnail(QString path, QSize pixels) override;

    // The cache's flavors and the largest edge of each.
    struct Flavor
    {
        const char* name;
        int size;
    };
    static constexpr Flavor flavors[] = {
        {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

    // Where the cache keeps the picture of `fileUri` in `flavor`.
    static QString cacheFile(const QString& cache, const QString& flavor, const QByteArray& fileUri);
    // The cached picture of the file, when it is there and made from the file as it is now.
    static std::optional<QImage> cached(const QString& cacheFile, const QByteArray& fileUri,
                                        qint64 mtimeSeconds);
    // Our own rendering: the image file read at a size that fits `pixels`, never enlarged.
    static QImage render(const QString& path, QSize pixels);

    // How long the thumbnailer service may take for one file.
    std::chrono::milliseconds serviceTimeout{10000};

private slots:
    void onReady(uint handle, const QStringList& uris);
    void onError(uint handle, const QStringList& uris, int code, const QString& message);
    void onFinished(uint handle);

private:
    QCoro::Task<bool> askService(QByteArray uri, QString path, QString flavor);
    bool hasService();

    QDBusConnection m_bus;
    QString m_cache;
    void settle(uint handle);

    bool m_listening = false;
    QHash<uint, std::shared_ptr<CancelToken>> m_waiting;
    // Answers that came before their request's handle was known.
    QSet<uint> m_early;
};
