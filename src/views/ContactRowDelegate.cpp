/*
 * Paints a row in two layers: the style draws the item with its text removed, then the dot and
 * both lines of text go over it by hand. The height reserved and the height painted rest on the
 * same padding, line gap and caption font, so a change to one of these moves both. Everything
 * shown is read from the option and the index's roles at paint time.
 */
#include "views/ContactRowDelegate.h"

#include "views/SecondaryLabel.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int padding = 6;
constexpr int gap = 8;
constexpr int lineGap = 1;

} // namespace

// Scales the size in points, so a 10 pt base gives 8.5 pt; the base font must have its size set in
// points.
QFont ContactRowDelegate::captionFont(const QFont& base)
{
    QFont caption = base;
    caption.setPointSizeF(base.pointSizeF() * 0.85);
    return caption;
}

QSize ContactRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // With line heights of 17 and 14 a row is 17 + 1 + 14 + 12 = 44 pixels high.
    const QFontMetrics main(option.font);
    const QFontMetrics caption(captionFont(option.font));
    return QSize(200, main.height() + lineGap + caption.height() + 2 * padding);
}

void ContactRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Must follow initStyleOption, which fills in the display text; otherwise the style would draw
    // the address beneath ours.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QRect area = option.rect.adjusted(padding, padding, -padding, -padding);
    // The painter is shared with the view, so the pen, font and render hint are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QColor green(0x2e, 0xb8, 0x4e);
    QColor off = SecondaryLabel::color(palette);
    off.setAlphaF(0.35);
    const bool online = index.data(OnlineRole).toBool();
    const QRect dotRect(area.left(), area.center().y() - dot / 2, dot, dot);
    painter->setPen(Qt::NoPen);
    painter->setBrush(online ? green : off);
    painter->drawEllipse(dotRect);

    // QRect::right() is the last pixel inside, hence the + 1: a dot from 6 to 13 puts the text at
    // 22.
    const int textLeft = dotRect.right() + 1 + gap;
    // An item without the trailing width role yields 0 and its texts get the full width.
    const int textWidth = area.right() - textLeft - index.data(TrailingWidthRole).toInt();
    const QFontMetrics main(option.font);
    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    // The row's text lies on Base, so Text and Base are passed on in the window roles. A selected
    // row uses the highlighted text colour for both lines.
    if (!selected) {
        QPalette view = palette;
        view.setColor(QPalette::WindowText, palette.color(QPalette::Text));
        view.setColor(QPalette::Window, palette.color(QPalette::Base));
        secondary = SecondaryLabel::color(view);
    }
    const int top = area.top();
    painter->setPen(text);
    painter->setFont(option.font);
    painter->drawText(QRect(textLeft, top, textWidth, main.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      main.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
    painter->setPen(secondary);
    painter->setFont(caption);
    painter->drawText(
        QRect(textLeft, top + main.height() + lineGap, textWidth, captionMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(index.data(DescriptionRole).toString(), Qt::ElideRight, textWidth));
    painter->restore();
}
