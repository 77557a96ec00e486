/*
 * Draws a pixmap centred in the widget and reports hovering through two callbacks. Leaving,
 * hiding, a change of parent and destruction all end in exited(), where m_inside sees to it that
 * an entry is answered by no more than one exit.
 */
#include "HoverThumbnail.h"

#include <QEvent>
#include <QPainter>

HoverThumbnail::HoverThumbnail(QSize size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setMinimumSize(size);
    resize(size);
}

HoverThumbnail::~HoverThumbnail()
{
    exited();
}

void HoverThumbnail::setImage(const QPixmap& image)
{
    m_image = image;
    update();
}

void HoverThumbnail::setScalesUp(bool scalesUp)
{
    m_scalesUp = scalesUp;
    update();
}

QRectF HoverThumbnail::imageRect() const
{
    if (m_image.isNull())
        return {};
    const QSizeF natural = m_image.deviceIndependentSize();
    QSizeF size = natural;
    // Without m_scalesUp an image is only ever shrunk: in a view of 100 × 100, one of 40 × 20
    // keeps its size and one of 200 × 100 becomes 100 × 50.
    if (m_scalesUp || natural.width() > width() || natural.height() > height())
        size = natural.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

void HoverThumbnail::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(imageRect(), m_image, QRectF(m_image.rect()));
}

void HoverThumbnail::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_inside = true;
    if (onEnter)
        onEnter();
}

void HoverThumbnail::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    exited();
}

void HoverThumbnail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    exited();
}

bool HoverThumbnail::event(QEvent* event)
{
    if (event->type() == QEvent::ParentAboutToChange)
        exited();
    return QWidget::event(event);
}

void HoverThumbnail::exited()
{
    if (!m_inside)
        return;
    // Cleared before the callback runs, so a callback that hides this widget does not cause a
    // second report.
    m_inside = false;
    if (onExit)
        onExit();
}
