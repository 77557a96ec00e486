#include "views/ExchangeItem.h"

#include "views/MenuIcons.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

namespace {

const QString checkMark = QStringLiteral(" ✓");
const QString gap = QStringLiteral("  ");

} // namespace

ExchangeItem::ExchangeItem(Content content, QWidget* parent) : QWidget(parent), m_content(std::move(content))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setAccessibleName(text());
}

QString ExchangeItem::text() const
{
    return m_content.title + (m_content.check ? checkMark : QString()) + gap + m_content.date;
}

QFont ExchangeItem::smallFont() const
{
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

QStyleOptionMenuItem ExchangeItem::option() const
{
    QStyleOptionMenuItem opt;
    opt.initFrom(this);
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    opt.checkType = QStyleOptionMenuItem::NotCheckable;
    opt.icon = m_content.icon;
    // The icon column of a menu whose rows carry small icons.
    opt.maxIconWidth = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 4;
    opt.menuRect = rect();
    opt.rect = rect();
    opt.font = font();
    opt.fontMetrics = fontMetrics();
    opt.state &= ~QStyle::State_Selected;
    if (isEnabled()) {
        opt.state |= QStyle::State_Enabled;
        if (m_hovered)
            opt.state |= QStyle::State_Selected;
    }
    return opt;
}

int ExchangeItem::textStart() const
{
    // Where the style starts a row's title: after the icon column and its margins.
    return qMax(style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 4, 20) + 5;
}

QSize ExchangeItem::sizeHint() const
{
    const int width = textStart() + fontMetrics().horizontalAdvance(m_content.title) +
                      (m_content.check ? fontMetrics().horizontalAdvance(checkMark) : 0) +
                      fontMetrics().horizontalAdvance(gap) +
                      QFontMetrics(smallFont()).horizontalAdvance(m_content.date) + 24;
    const QStyleOptionMenuItem opt = option();
    const QSize item =
        style()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(width, fontMetrics().height()), this);
    return QSize(width, item.height());
}

void ExchangeItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QStyleOptionMenuItem opt = option();
    // The style draws the background, the hover highlight and the icon; the texts are ours.
    style()->drawControl(QStyle::CE_MenuItem, &opt, &painter, this);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor text = palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QRect area = rect().adjusted(textStart(), 0, -8, 0);

    painter.setPen(text);
    painter.setFont(font());
    const QString title = fontMetrics().elidedText(m_content.title, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
    area.setLeft(area.left() + fontMetrics().horizontalAdvance(title));

    if (m_content.check) {
        painter.setPen(selected ? text : *m_content.check);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, checkMark);
        area.setLeft(area.left() + fontMetrics().horizontalAdvance(checkMark));
    }
    area.setLeft(area.left() + fontMetrics().horizontalAdvance(gap));
    painter.setFont(smallFont());
    painter.setPen(selected ? text : MenuIcons::secondaryText(palette()));
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_content.date);
}

void ExchangeItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled() || !rect().contains(event->position().toPoint()))
        return;
    // A chosen row closes every open menu, as ordinary rows do.
    for (int open = 0; open < 8 && QApplication::activePopupWidget(); ++open)
        QApplication::activePopupWidget()->close();
    if (onChoose)
        onChoose();
}

void ExchangeItem::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void ExchangeItem::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}
