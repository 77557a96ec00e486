#include "Transfers.h"

#include "core/APIError.h"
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
    forget(key);
    forgetToken(transfer);
}
