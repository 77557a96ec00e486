#include "views/WrappedText.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

WrappedText::WrappedText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

int WrappedText::lay(QTextLayout& layout, int width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(m_text);
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return int(std::ceil(y));
}

int WrappedText::lineCount(int width) const
{
    QTextLayout layout;
    lay(layout, width);
    return layout.lineCount();
}

int WrappedText::heightForWidth(int width) const
{
    QTextLayout layout;
    return lay(layout, width);
}

QSize WrappedText::sizeHint() const
{
    const int width = std::max(this->width(), 1);
    return QSize(width, heightForWidth(width));
}

void WrappedText::paintEvent(QPaintEvent*)
{
    QTextLayout layout;
    lay(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(0, 0));
}
