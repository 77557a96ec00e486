/*
 * Draws the tray icon in layers: a background, an optional highlight and the glyph. For an opaque
 * window a resize queues refreshBackground(), which stores a copy of what the parent shows along
 * with its mean lightness, then asks for the repaint that paintEvent() serves. A translucent
 * window skips the copy and clears itself instead.
 */
#include "platform/x11/XEmbedIconWindow.h"

#include "platform/x11/SystemTray.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

XEmbedIconWindow::XEmbedIconWindow(bool translucent)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      m_translucent(translucent)
{
    // Hosts size the socket from the size hints: without a minimum trayer shows 1 pixel.
    setMinimumSize(22, 22);
    resize(22, 22);
    setAcceptDrops(true);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Without a system background Qt erases nothing before a paint, so paintEvent() has to cover
    // the whole rectangle itself.
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Velloq"));
}

void XEmbedIconWindow::setIcon(const QIcon& icon)
{
    m_icon = icon;
    update();
}

void XEmbedIconWindow::setHighlighted(bool on)
{
    if (m_highlighted == on)
        return;
    m_highlighted = on;
    update();
}

QRect XEmbedIconWindow::screenGeometry() const
{
    // Checked first because winId() would create the native window as a side effect. A hidden
    // window yields an empty rectangle.
    if (!testAttribute(Qt::WA_WState_Created) || !isVisible())
        return {};
    const qreal ratio = devicePixelRatioF();
    const QPoint origin = SystemTray::rootPosition(xcb_window_t(winId()));
    // Only the origin is divided, since size() is already logical: at ratio 2 an origin of (3000,
    // 40) becomes (1500, 20).
    return QRect(QPoint(qRound(origin.x() / ratio), qRound(origin.y() / ratio)), size());
}

bool XEmbedIconWindow::refreshBackground()
{
    if (m_translucent || !testAttribute(Qt::WA_WState_Created))
        return false;
    const qreal ratio = devicePixelRatioF();
    QImage background = SystemTray::parentBackground(xcb_window_t(winId()), qRound(width() * ratio),
                                                     qRound(height() * ratio));
    // A failed read keeps the previous image and lightness.
    if (background.isNull())
        return false;
    qint64 sum = 0;
    for (int y = 0; y < background.height(); ++y) {
        for (int x = 0; x < background.width(); ++x)
            sum += qGray(background.pixel(x, y));
    }
    // Integer division rounds down: two pixels of 0 and 255 give 127.
    m_lightness = int(sum / (qint64(background.width()) * background.height()));
    background.setDevicePixelRatio(ratio);
    m_background = background;
    update();
    return true;
}

void XEmbedIconWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_translucent) {
        // Source mode replaces the old pixels; blending a transparent fill over them would change
        // nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (!m_background.isNull()) {
        painter.drawImage(rect(), m_background);
    } else {
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlighted) {
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlphaF(0.45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    // The shorter side decides: 22 by 22 gives an 18 pixel glyph at (2, 2), 48 by 24 gives 20 at
    // (14, 2).
    const int side = qMax(1, qRound(qMin(width(), height()) * glyphShare));
    const QRect glyph(QPoint((width() - side) / 2, (height() - side) / 2), QSize(side, side));
    m_icon.paint(&painter, glyph);
}

void XEmbedIconWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        emit clicked();
}

void XEmbedIconWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The tray has laid us out; read what it draws behind us once the size settled.
    QTimer::singleShot(0, this, [this] { refreshBackground(); });
}

bool XEmbedIconWindow::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Qt places tool tips from a window position it does not know inside the tray.
        const QRect area = screenGeometry();
        if (!toolTip().isEmpty() && area.isValid())
            QToolTip::showText(area.bottomLeft() + QPoint(0, 4), toolTip(), this);
        // Handled even when nothing was shown, so Qt's own placement never runs.
        return true;
    }
    return QWidget::event(event);
}
