/*
 * Keeps the exchange history in memory and on disk in step. Loading narrows the file's entries to
 * the signed-in address, and recording puts the new entry in front, trims and writes the result
 * back.
 */
#include "Account.h"

#include "core/Error.h"
#include "core/JsonFile.h"
#include "core/Log.h"

#include <QHash>

QList<Exchange> Account::exchanges(const QString& contact) const
{
    QList<Exchange> found;
    for (const Exchange& exchange : m_exchanges) {
        if (exchange.contact == contact)
            found.append(exchange);
    }
    return found;
}

void Account::loadExchanges()
{
    std::optional<QList<Exchange>> decoded;
    try {
        decoded = Exchange::decodeList(JsonFile::read(exchangesFile()));
    } catch (const Error&) {
        // No history yet, or one we cannot read: empty, and the file waits for the next save.
    }
    QList<Exchange> kept;
    for (Exchange& exchange : decoded.value_or(QList<Exchange>{})) {
        // Compared with m_email as it stands now, so the address must be set before the history is
        // loaded.
        if (exchange.owner == m_email)
            kept.append(std::move(exchange));
    }
    setExchanges(std::move(kept));
}

void Account::record(Exchange exchange)
{
    QList<Exchange> all = m_exchanges;
    all.prepend(std::move(exchange));
    QHash<QString, qsizetype> counts;
    QList<Exchange> kept;
    kept.reserve(all.size());
    for (Exchange& entry : all) {
        // Counting starts at the newest entry, so the oldest fall out: with 15 entries for a
        // contact, a new one counts as 1 and the former fifteenth reaches 16 and is dropped.
        if (++counts[entry.contact] <= historyLimit)
            kept.append(std::move(entry));
    }
    setExchanges(std::move(kept));
    saveExchanges();
}

void Account::saveExchanges()
{
    try {
        JsonFile::write(exchangesFile(), Exchange::encodeList(m_exchanges));
    } catch (const Error& error) {
        qCCritical(lcAccount, "History unavailable: %s", qUtf8Printable(error.description()));
    }
}
