// What the app does for each call on its session-bus object.

#include "app/FinderService.h"

#include "app/TransferJson.h"
#include "core/Error.h"
#include "core/Log.h"
#include "services/FinderShortcut.h"
#include "stores/Transfers.h"

#include <QFileInfo>

void FinderService::reopen()
{
    qCInfo(lcApp, "Reopen requested");
    showSettings();
}

QString FinderService::shareFiles(const QStringList& paths)
{
    qCInfo(lcFinder, "Finder service invoked");
    if (paths.size() != 1)
        return QStringLiteral("Select one file in the file manager.");
    // The store shows its refusal itself; the caller hears it too, and at once.
    m_transfers->select(QUrl::fromLocalFile(paths.first()));
    return QFileInfo(paths.first()).isDir() ? Transfers::folderRefusal() : QString();
}

QCoro::Task<QString> FinderService::share(QString path)
{
    // The store's task takes the address by reference: it lives here until that task ends.
    const QUrl url = QUrl::fromLocalFile(path);
    co_return co_await m_transfers->share(url);
}

QString FinderService::transfer(const QString& id)
{
    return TransferJson::find(*m_transfers, id);
}

void FinderService::requireUpload(const QString& id) const
{
    if (TransferJson::find(*m_transfers, id).isEmpty())
        throw Error(QStringLiteral("No upload with the id “%1”.").arg(id));
}

void FinderService::retry(const QString& id)
{
    requireUpload(id);
    m_transfers->retry(id);
}

void FinderService::cancel(const QString& id)
{
    requireUpload(id);
    m_transfers->cancel(id);
}

QCoro::Task<QString> FinderService::shareSelection()
{
    return shortcut().shareSelection();
}

QCoro::Task<> FinderService::deleteShare(QString id)
{
    requireUpload(id);
    co_await m_transfers->deleteShare(id);
}

QCoro::Task<> FinderService::expire(QString id, qint64 seconds)
{
    requireUpload(id);
    std::optional<std::chrono::seconds> after;
    if (seconds > 0)
        after = std::chrono::seconds(seconds);
    co_await m_transfers->setExpiry(id, after);
}

QCoro::Task<> FinderService::limitDownloads(QString id, qint64 count)
{
    requireUpload(id);
    co_await m_transfers->setDownloadLimit(id, count > 0 ? std::optional(count) : std::nullopt);
}

void FinderService::showHistory()
{
    showAllUploads();
}
