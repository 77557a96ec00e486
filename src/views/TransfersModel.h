#pragma once

#include "core/Share.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>

class Transfers;
struct Transfer;

// Every upload of the store as a table, read straight from Transfers::recent (newest first):
// name, uploaded, size, views, downloads, when the link expires, status. Only the row order is kept here, to
// tell a record that changed from a list that changed shape; views and downloads come from the service's
// statistics as they are handed in. Main thread only.
class TransfersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Uploaded,
        Size,
        Views,
        Downloads,
        Expires,
        Status,
        ColumnCount
    };
    enum Role
    {
        // A value that sorts the column: text, date, numbers (-1: not known yet).
        SortRole = Qt::UserRole + 1,
        IdRole,
    };

    // The store must outlive the model.
    explicit TransfersModel(Transfers& transfers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The record of a row of this model; null past the end.
    const Transfer* transfer(int row) const;
    // The row of `id`, or -1.
    int rowOf(const QString& id) const;
    // The file name shown for a record.
    static QString name(const Transfer& transfer);
    // "Ready", "Uploading 42 %", "Interrupted at 29 %".
    static QString statusText(const Transfer& transfer, bool active);
    enum class Detail
    {
        Cell,  // beside a download limit, the day without its time
        Whole, // always the date and time
    };
    // "Never", the date, "After 10 downloads", or "<date> or 10 downloads".
    static QString expiryText(const Transfer& transfer, Detail detail = Detail::Cell);

    // The service's latest counts for `id`, shown until the window goes.
    void setStatistics(const QString& id, const std::optional<Share::Statistics>& statistics);
    std::optional<Share::Statistics> statistics(const QString& id) const;
    bool hasStatistics(const QString& id) const { return m_stats.contains(id); }

private:
    void recentChanged();
    void transferChanged(const QString& id);
    void activeChanged();
    void rowChanged(int row, int first = 0, int last = ColumnCount - 1);
    void reindex();

    Transfers& m_transfers;
    QStringList m_ids;
    QHash<QString, int> m_rows;
    QSet<QString> m_active;
    // Absent statistics: asked for, none came.
    QHash<QString, std::optional<Share::Statistics>> m_stats;
};
