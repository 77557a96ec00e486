#include "Transfers.h"

#include "core/Cancelled.h"
#include "platform/Alerts.h"
#include "services/ShareAPI.h"

#include <QPointer>

Error Transfers::expiryUnsupported()
{
    return Error(QStringLiteral("The service does not support link expiry."));
}

QCoro::Task<> Transfers::setExpiry(const QString& id, std::optional<std::chrono::seconds> after)
{
    QPointer<Transfers> self(this);
    const QString key = id;
    if (indexOf(key) < 0)
        co_return;
    const Transfer transfer = m_recent[indexOf(key)];
    // An older service would not know the request; asking it would only confuse the answer.
    if (!transfer.expiry)
        throw expiryUnsupported();
    const QString token = co_await tokenOf(key);
    if (!self)
        throw Cancelled();
    std::optional<QDateTime> when;
    if (after)
        when = QDateTime::currentDateTimeUtc().addSecs(after->count());
    const Share answer = co_await ShareAPI(transfer.server).expire(key, token, when);
    if (!self)
        throw Cancelled();
    const qsizetype index = indexOf(key);
    if (index < 0)
        co_return;
    Transfer& record = m_recent[index];
    record.expiry = answer.expiry;
    record.expiresAt = answer.expiresAt;
    record.expiresAfter = after && answer.expiresAt ? std::optional<qint64>(after->count()) : std::nullopt;
    emit recentChanged();
    emit transferChanged(key);
    persist();
}

void Transfers::chooseExpiry(const QString& id, std::optional<std::chrono::seconds> after)
{
    [](QPointer<Transfers> self, QString id, std::optional<std::chrono::seconds> after) -> QCoro::Task<> {
        Alerts& alerts = self->m_alerts;
        try {
            co_await self->setExpiry(id, after);
        } catch (const Cancelled&) {
            // The store went away; nothing to tell.
        } catch (const Error& error) {
            if (self)
                alerts.show(error.description());
        }
    }(this, id, after);
}

void Transfers::syncExpiry(const QString& id, const Share& share)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Transfer& transfer = m_recent[index];
    const std::optional<qint64> chosen =
        share.expiresAt == transfer.expiresAt ? transfer.expiresAfter : std::nullopt;
    if (transfer.expiry == share.expiry && transfer.expiresAt == share.expiresAt &&
        transfer.expiresAfter == chosen)
        return;
    transfer.expiry = share.expiry;
    transfer.expiresAt = share.expiresAt;
    transfer.expiresAfter = chosen;
    emit recentChanged();
    emit transferChanged(id);
    persist();
}
