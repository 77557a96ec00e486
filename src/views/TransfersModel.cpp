#include "views/TransfersModel.h"

#include "core/ByteCount.h"
#include "core/Transfer.h"
#include "stores/Transfers.h"
#include "views/MenuIcons.h"

#include <QLocale>

#include <limits>

TransfersModel::TransfersModel(Transfers& transfers, QObject* parent)
    : QAbstractTableModel(parent), m_transfers(transfers), m_active(transfers.active())
{
    reindex();
    connect(&m_transfers, &Transfers::recentChanged, this, &TransfersModel::recentChanged);
    connect(&m_transfers, &Transfers::transferChanged, this, &TransfersModel::transferChanged);
    connect(&m_transfers, &Transfers::activeChanged, this, &TransfersModel::activeChanged);
}

void TransfersModel::reindex()
{
    m_ids.clear();
    m_rows.clear();
    const QList<Transfer>& recent = m_transfers.recent();
    m_ids.reserve(recent.size());
    m_rows.reserve(recent.size());
    for (const Transfer& transfer : recent) {
        // The first record of an id is the one the store acts on.
        if (!m_rows.contains(transfer.id))
            m_rows.insert(transfer.id, int(m_ids.size()));
        m_ids.append(transfer.id);
    }
}

void TransfersModel::recentChanged()
{
    const QList<Transfer>& recent = m_transfers.recent();
    bool same = recent.size() == m_ids.size();
    for (qsizetype i = 0; same && i < recent.size(); ++i)
        same = recent[i].id == m_ids[i];
    // A record that changed in place comes with transferChanged.
    if (same)
        return;
    beginResetModel();
    reindex();
    endResetModel();
}

void TransfersModel::transferChanged(const QString& id)
{
    recentChanged();
    const int row = rowOf(id);
    if (row >= 0)
        rowChanged(row);
}

void TransfersModel::activeChanged()
{
    const QSet<QString> now = m_transfers.active();
    const QSet<QString> changed = (now - m_active) + (m_active - now);
    m_active = now;
    for (const QString& id : changed) {
        const int row = rowOf(id);
        if (row >= 0)
            rowChanged(row, Name, Status);
    }
}

void TransfersModel::rowChanged(int row, int first, int last)
{
    emit dataChanged(index(row, first), index(row, last));
}

int TransfersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const Transfer* TransfersModel::transfer(int row) const
{
    const QList<Transfer>& recent = m_transfers.recent();
    return row >= 0 && row < recent.size() ? &recent[row] : nullptr;
}

int TransfersModel::rowOf(const QString& id) const
{
    return m_rows.value(id, -1);
}

QString TransfersModel::name(const Transfer& transfer)
{
    const QString path = transfer.source.path();
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString TransfersModel::statusText(const Transfer& transfer, bool active)
{
    const qint64 percent =
        transfer.size >= 1 ? qBound<qint64>(0, transfer.offset, transfer.size) * 100 / transfer.size : 0;
    if (transfer.status == QLatin1String("ready"))
        return QStringLiteral("Ready");
    if (active && !transfer.error)
        return QStringLiteral("Uploading %1 %").arg(percent);
    return QStringLiteral("Interrupted at %1 %").arg(percent);
}

QString TransfersModel::expiryText(const Transfer& transfer, Detail detail)
{
    const QLocale locale;
    QString date;
    if (transfer.expiresAt) {
        const QDateTime local = transfer.expiresAt->toLocalTime();
        // Beside a download limit the cell has room for the day only; the tooltip has the time.
        date = detail == Detail::Whole || !transfer.maxDownloads
                   ? locale.toString(local, QLocale::ShortFormat)
                   : locale.toString(local.date(), QLocale::ShortFormat);
    }
    if (!transfer.maxDownloads)
        return transfer.expiresAt ? date : QStringLiteral("Never");
    const QString downloads =
        *transfer.maxDownloads == 1
            ? QStringLiteral("1 download")
            : QStringLiteral("%1 downloads").arg(locale.toString(*transfer.maxDownloads));
    if (transfer.expiresAt)
        return date + QStringLiteral(" or ") + downloads;
    return QStringLiteral("After ") + downloads;
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const
{
    const Transfer* record = index.isValid() ? transfer(index.row()) : nullptr;
    if (!record)
        return {};
    const bool active = m_active.contains(record->id);
    const bool interrupted = record->status != QLatin1String("ready") && !active;
    const Share::Statistics* known = nullptr;
    if (const auto stats = m_stats.constFind(record->id); stats != m_stats.cend() && stats->has_value())
        known = &**stats;
    switch (role) {
    case IdRole:
        return record->id;
    case Qt::DisplayRole:
        switch (index.column()) {
        case Name:
            return name(*record);
        case Uploaded:
            return record->createdAt
                       ? QLocale().toString(record->createdAt->toLocalTime(), QLocale::ShortFormat)
                       : QString();
        case Size:
            return ByteCount::format(record->size);
        case Views:
            return known ? QLocale().toString(known->views) : QStringLiteral("—");
        case Downloads:
            return known ? QLocale().toString(known->downloads) : QStringLiteral("—");
        case Expires:
            return expiryText(*record);
        case Status:
            return statusText(*record, active);
        }
        return {};
    case SortRole:
        switch (index.column()) {
        case Name:
            return name(*record).toCaseFolded();
        case Uploaded:
            return record->createdAt ? record->createdAt->toMSecsSinceEpoch() : qint64(0);
        case Size:
            return record->size;
        case Views:
            return known ? known->views : qint64(-1);
        case Downloads:
            return known ? known->downloads : qint64(-1);
        case Expires:
            // The soonest first, links that never expire last.
            return record->expiresAt ? record->expiresAt->toMSecsSinceEpoch()
                                     : std::numeric_limits<qint64>::max() - (record->maxDownloads ? 1 : 0);
        case Status:
            // Interrupted first, then running, then complete.
            return interrupted ? 0 : active ? 1 : 2;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == Name && interrupted)
            return MenuIcons::warning();
        return {};
    case Qt::ToolTipRole:
        if (index.column() == Expires && (record->expiresAt || record->maxDownloads))
            return expiryText(*record, Detail::Whole);
        if (index.column() == Status || index.column() == Name) {
            if (interrupted)
                return record->error ? QStringLiteral("Interrupted — ") + *record->error
                                     : QStringLiteral("Interrupted");
            if (index.column() == Name)
                return record->source.toLocalFile();
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Size || index.column() == Views || index.column() == Downloads)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Name:
        return QStringLiteral("Name");
    case Uploaded:
        return QStringLiteral("Uploaded");
    case Size:
        return QStringLiteral("Size");
    case Views:
        return QStringLiteral("Views");
    case Downloads:
        return QStringLiteral("Downloads");
    case Expires:
        return QStringLiteral("Expires");
    case Status:
        return QStringLiteral("Status");
    }
    return {};
}

void TransfersModel::setStatistics(const QString& id, const std::optional<Share::Statistics>& statistics)
{
    m_stats.insert(id, statistics);
    const int row = rowOf(id);
    if (row >= 0)
        rowChanged(row, Views, Downloads);
}

std::optional<Share::Statistics> TransfersModel::statistics(const QString& id) const
{
    return m_stats.value(id);
}
