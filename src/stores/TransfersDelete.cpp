#include "Transfers.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "services/ShareAPI.h"

#include <QPointer>

QCoro::Task<> Transfers::deleteShare(const QString& id)
{
    QPointer<Transfers> self(this);
    const QString key = id;
    if (indexOf(key) < 0)
        co_return;
    const Transfer transfer = m_recent[indexOf(key)];
    const QString token = co_await tokenOf(key);
    if (!self)
        throw Cancelled();
    try {
        co_await ShareAPI(transfer.server).remove(key, token);
    } catch (const APIError& error) {
        // Already gone there (expired, or deleted elsewhere): only the record is left to forget.
        if (error.status != 404)
            throw;
    }
    if (!self)
        throw Cancelled();
    if (indexOf(key) < 0)
        co_return;

    if (const UploadHandle handle = m_uploads.value(key)) {
        handle->cancel();
        QHash<QString, UploadHandle> uploads = m_uploads;
        uploads.remove(key);
        setUploads(std::move(uploads));
    }
    QSet<QString> active = m_active;
    active.remove(key);
    setActive(std::move(active));
    QList<Transfer> recent;
    for (const Transfer& each : std::as_const(m_recent)) {
        if (each.id != key)
            recent.append(each);
    }
    setRecent(std::move(recent));
    emit transferChanged(key);
    persist();
    forgetToken(transfer);
}
