/*
 * Sets or removes a share's custom name at the service and brings the record in line with the
 * answer. alias cleans up the name, fetches the write token and sends the request; syncAlias then
 * stores the answered fields, and saves when they differ from the record's.
 */
#include "Transfers.h"

#include "core/Cancelled.h"
#include "services/ShareAPI.h"

#include <QPointer>

namespace {

// Spaces and tabs, not line breaks: a name is one line.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// "  My File " gives "my file". For an empty or all-blank name the two ends meet, and the result
// is nothing, which asks for the name's removal.
std::optional<QString> normalised(const QString& name)
{
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && isBlank(name[first]))
        ++first;
    while (last > first && isBlank(name[last - 1]))
        --last;
    if (first == last)
        return std::nullopt;
    return name.mid(first, last - first).toLower();
}

} // namespace

QCoro::Task<> Transfers::alias(const QString& id, const QString& name)
{
    QPointer<Transfers> self(this);
    // Copied because the caller's string may be gone after the first wait.
    const QString key = id;
    const std::optional<QString> wanted = normalised(name);
    if (indexOf(key) < 0)
        co_return;
    const QUrl server = m_recent[indexOf(key)].server;
    const QString token = co_await tokenOf(key);
    if (!self)
        throw Cancelled();
    const Share answer = co_await ShareAPI(server).alias(key, token, wanted);
    if (!self)
        throw Cancelled();
    syncAlias(key, answer);
    if (answer.aliasUrl)
        copy(*answer.aliasUrl);
}

void Transfers::syncAlias(const QString& id, const Share& share)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Transfer& transfer = m_recent[index];
    if (transfer.alias == share.alias && transfer.aliasUrl == share.aliasUrl)
        return;
    transfer.alias = share.alias;
    transfer.aliasUrl = share.aliasUrl;
    emit recentChanged();
    emit transferChanged(id);
    persist();
}
