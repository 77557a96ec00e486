/*
 * Paints one menu row by letting the style draw a menu item without text and then drawing the
 * title, the mark and the date over it, each starting where the one before ended. option()
 * describes the row to the style for painting and measuring alike, and textStart() uses it to find
 * the text column. The highlight joins the widget's own hover flag with the menu's active action,
 * so entering, leaving and a move of the menu's current row each ask for a repaint.
 */
#include "views/ExchangeItem.h"

#include "views/MenuIcons.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QWidgetAction>

namespace {

const QString checkMark = QStringLiteral(" ✓");
const QString gap = QStringLiteral("  ");

// The leftmost column where two pictures of one size differ; -1 when they are the same.
int firstDifferentColumn(const QImage& a, const QImage& b)
{
    // Columns are the outer loop, so the first difference found is the leftmost one, whatever its
    // height in the picture.
    for (int x = 0; x < a.width(); ++x)
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y))
                return x;
    return -1;
}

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
    // isHighlighted() alone decides about the selected state, so it starts cleared and is set
    // again only for an enabled, highlighted row.
    opt.state &= ~QStyle::State_Selected;
    if (isEnabled()) {
        opt.state |= QStyle::State_Enabled;
        if (isHighlighted())
            opt.state |= QStyle::State_Selected;
    }
    return opt;
}

QMenu* ExchangeItem::menu() const
{
    // Null while the row has no parent or sits in a widget that is not a menu; the callers here
    // test for that.
    return qobject_cast<QMenu*>(parentWidget());
}

// Finds the row's action by looking through the menu for the QWidgetAction whose default widget is
// this row. Null outside a menu.
QAction* ExchangeItem::action() const
{
    if (QMenu* in = menu()) {
        for (QAction* candidate : in->actions()) {
            if (auto* own = qobject_cast<QWidgetAction*>(candidate); own && own->defaultWidget() == this)
                return own;
        }
    }
    return nullptr;
}

bool ExchangeItem::isHighlighted() const
{
    if (!isEnabled())
        return false;
    const QMenu* in = menu();
    // The active action is tested for null first: a menu with no current row and a row with no
    // action would otherwise compare null with null and light up.
    return m_hovered || (in && in->activeAction() && in->activeAction() == action());
}

bool ExchangeItem::event(QEvent* event)
{
    // A row may be made before it is put into its menu, so the menu's signal is connected when the
    // parent changes, not in the constructor.
    if (event->type() == QEvent::ParentChange) {
        // The menu's current row moves with the arrow keys too: repaint whenever it moves.
        if (QMenu* in = menu()) {
            connect(
                in, &QMenu::hovered, this,
                [this](QAction* current) {
                    // The arrow keys can move on while the pointer rests here. Dropping the flag
                    // then keeps this row from staying lit beside the new current one.
                    if (current != action())
                        m_hovered = false;
                    update();
                },
                Qt::UniqueConnection);
        }
    }
    return QWidget::event(event);
}

int ExchangeItem::textStart() const
{
    // Where the style starts a row's title. Styles keep this to themselves, so it is found
    // by drawing a row with and without a letter; cached, as it changes only with the style.
    QStyleOptionMenuItem opt = option();
    // Selection and icon are left out, so the two drawings differ by the letter alone.
    opt.state &= ~QStyle::State_Selected;
    opt.icon = QIcon();
    // A canvas of fixed width makes the result independent of the row's present size, which may
    // not be set yet when sizeHint() asks.
    opt.rect = QRect(0, 0, 160, fontMetrics().height() + 8);
    // The style, the font and the width of the icon column make up the key, so each combination is
    // measured once and the result is shared by all rows.
    const QString key = style()->name() + font().key() + QString::number(opt.maxIconWidth);
    static QHash<QString, int> starts;
    if (const auto known = starts.constFind(key); known != starts.constEnd())
        return *known;

    const auto draw = [&](const QString& text) {
        QImage image(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QStyleOptionMenuItem item = opt;
        item.text = text;
        QPainter painter(&image);
        style()->drawControl(QStyle::CE_MenuItem, &item, &painter, this);
        return image;
    };
    const QChar letter = u'H';
    const int ink = firstDifferentColumn(draw({}), draw(letter));
    // The ink of a letter starts a little right of its origin, so a positive left bearing is taken
    // off: ink in column 30 with a bearing of 2 gives 28. When the two pictures are the same, the
    // start is put 5 pixels past the icon column.
    const int start = ink >= 0 ? ink - qMax(fontMetrics().leftBearing(letter), 0) : opt.maxIconWidth + 5;
    starts.insert(key, start);
    return start;
}

QSize ExchangeItem::sizeHint() const
{
    // Adds up the pieces that paintEvent() draws, in the same fonts. Of the 24 pixels at the end,
    // 8 are the right margin kept free there and 16 are spare.
    const int width = textStart() + fontMetrics().horizontalAdvance(m_content.title) +
                      (m_content.check ? fontMetrics().horizontalAdvance(checkMark) : 0) +
                      fontMetrics().horizontalAdvance(gap) +
                      QFontMetrics(smallFont()).horizontalAdvance(m_content.date) + 24;
    const QStyleOptionMenuItem opt = option();
    const QSize item =
        style()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(width, fontMetrics().height()), this);
    // Only the height comes from the style; the width above already counts the icon column and the
    // margins.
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
    // Moves on by the width of the title as drawn, so the mark follows a shortened title directly.
    area.setLeft(area.left() + fontMetrics().horizontalAdvance(title));

    if (m_content.check) {
        // On a highlighted row the mark gives up its own colour for that of the highlighted text.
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
    // Releasing the button after dragging off the row chooses nothing.
    if (event->button() != Qt::LeftButton || !isEnabled() || !rect().contains(event->position().toPoint()))
        return;
    // A chosen row closes every open menu, as ordinary rows do.
    for (int open = 0; open < 8 && QApplication::activePopupWidget(); ++open)
        QApplication::activePopupWidget()->close();
    // Runs after the popups are closed; the other way round, the loop would also close a popup
    // that the callback had just opened. The limit of 8 ends the loop even when a popup refuses to
    // close.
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
    // Clears only the pointer's half of the highlight; the menu may still hold this row as its
    // active action.
    m_hovered = false;
    update();
    // The menu lets go of its current row only after this.
    QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
}
