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
    std::optional<QDateTime> when;
    if (after)
        when = QDateTime::currentDateTimeUtc().addSecs(after->count());
    const std::optional<Share> answer =
        co_await changeLimits(id, [when](const ShareAPI& api, const QString& key, const QString& token) {
            return api.expire(key, token, when);
        });
    if (answer)
        keepLimits(id, *answer,
                   after && answer->expiresAt ? std::optional<qint64>(after->count()) : std::nullopt);
}

QCoro::Task<> Transfers::setDownloadLimit(const QString& id, std::optional<qint64> maxDownloads)
{
    const std::optional<Share> answer = co_await changeLimits(
        id, [maxDownloads](const ShareAPI& api, const QString& key, const QString& token) {
            return api.limitDownloads(key, token, maxDownloads);
        });
    if (answer)
        syncExpiry(id, *answer);
}

QCoro::Task<std::optional<Share>> Transfers::changeLimits(const QString& id, LimitChange change)
{
    QPointer<Transfers> self(this);
    const QString key = id;
    if (indexOf(key) < 0)
        co_return std::nullopt;
    const Transfer transfer = m_recent[indexOf(key)];
    // An older service would not know the request; asking it would only confuse the answer.
    if (!transfer.expiry)
        throw expiryUnsupported();
    const QString token = co_await tokenOf(key);
    if (!self)
        throw Cancelled();
    Share answer = co_await change(ShareAPI(transfer.server), key, token);
    if (!self)
        throw Cancelled();
    co_return answer;
}

// For the menu, which shows a failure as an alert.
void Transfers::alertOnFailure(QCoro::Task<> change)
{
    [](QPointer<Transfers> self, QCoro::Task<> change) -> QCoro::Task<> {
        Alerts& alerts = self->m_alerts;
        try {
            co_await std::move(change);
        } catch (const Cancelled&) {
            // The store went away; nothing to tell.
        } catch (const Error& error) {
            if (self)
                alerts.show(error.description());
        }
    }(this, std::move(change));
}

void Transfers::chooseExpiry(const QString& id, std::optional<std::chrono::seconds> after)
{
    alertOnFailure(setExpiry(id, after));
}

void Transfers::chooseDownloadLimit(const QString& id, std::optional<qint64> maxDownloads)
{
    alertOnFailure(setDownloadLimit(id, maxDownloads));
}

void Transfers::syncExpiry(const QString& id, const Share& share)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const Transfer& transfer = m_recent[index];
    keepLimits(id, share, share.expiresAt == transfer.expiresAt ? transfer.expiresAfter : std::nullopt);
}

void Transfers::keepLimits(const QString& id, const Share& share, std::optional<qint64> chosen)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Transfer& transfer = m_recent[index];
    if (transfer.expiry == share.expiry && transfer.expiresAt == share.expiresAt &&
        transfer.expiresAfter == chosen && transfer.maxDownloads == share.maxDownloads)
        return;
    transfer.expiry = share.expiry;
    transfer.expiresAt = share.expiresAt;
    transfer.expiresAfter = chosen;
    transfer.maxDownloads = share.maxDownloads;
    emit recentChanged();
    emit transferChanged(id);
    persist();
}
