#pragma once

#include <QStyledItemDelegate>

// One row of the contact list: the presence dot, then the address (shortened in the middle)
// over its description in the caption size and the secondary colour.
class ContactRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Item data beside the address in Qt::DisplayRole.
    static constexpr int DescriptionRole = Qt::UserRole + 1;
    static constexpr int OnlineRole = Qt::UserRole + 2;
    // Pixels at the row's end left to a widget over it (a button); the texts stop before.
    static constexpr int TrailingWidthRole = Qt::UserRole + 3;
    static constexpr int dot = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont captionFont(const QFont& base);
};
