#include "views/StatusIcon.h"

#include "platform/TrayItem.h"
#include "services/Clock.h"
#include "stores/Account.h"
#include "stores/Transfers.h"
#include "views/SymbolicFrames.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Renders the canvas at the device size it is asked for: no pixmap is ever scaled.
class CanvasEngine : public QIconEngine
{
public:
    CanvasEngine(std::function<void(QPainter&)> draw, QColor ink) : draw(std::move(draw)), ink(ink) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, render(rect.size(), ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(size, 1.0));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        QPixmap result = QPixmap::fromImage(render(size, scale));
        return result;
    }

    QIconEngine* clone() const override { return new CanvasEngine(draw, ink); }
    QString key() const override { return QStringLiteral("VelloqCanvas"); }

private:
    QImage render(const QSize& size, qreal ratio) const
    {
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal side = std::min(size.width(), size.height());
        painter.translate((size.width() - side) / 2.0, (size.height() + side) / 2.0);
        // The canvas has its origin at the bottom left with y up.
        painter.scale(side / StatusIcon::canvas, -side / StatusIcon::canvas);
        painter.setPen(QPen(ink));
        painter.setBrush(ink);
        draw(painter);
        painter.end();
        return image;
    }

    std::function<void(QPainter&)> draw;
    QColor ink;
};

// Cuts `shape` out of what is drawn so far.
void cut(QPainter& painter, const std::function<void()>& shape)
{
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    shape();
    painter.setCompositionMode(mode);
}

} // namespace

StatusIcon::StatusIcon(TrayItem* button, Clock& clock, QObject* parent)
    : QObject(parent), m_button(button), m_clock(clock), m_timer(new QTimer(this)), m_started(clock.now())
{
    const int rate = button ? std::max(1, button->maxFrameRate()) : 30;
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1000 / rate);
    connect(m_timer, &QTimer::timeout, this, &StatusIcon::tick);
    if (button) {
        // A new panel colour needs the frame in the new ink.
        connect(button, &TrayItem::appearanceChanged, this, [this] {
            if (m_mode == Mode::idle)
                show(drawIdle, SymbolicFrames::idleName());
            else
                tick();
        });
    }
    show(drawIdle, SymbolicFrames::idleName());
}

StatusIcon::StatusIcon(TrayItem* button, QObject* parent) : StatusIcon(button, Clock::system(), parent) {}

StatusIcon::~StatusIcon() = default;

bool StatusIcon::isAnimating() const
{
    return m_timer->isActive();
}

int StatusIcon::frameInterval() const
{
    return m_timer->interval();
}

void StatusIcon::start(Mode mode)
{
    m_mode = mode;
    m_started = m_clock.now();
    m_timer->stop();
    if (mode != Mode::idle)
        m_timer->start();
    emit modeChanged(mode);
    if (mode == Mode::idle)
        show(drawIdle, SymbolicFrames::idleName());
    else
        tick();
}

void StatusIcon::follow(Transfers& transfers, Account& account)
{
    const auto watch = [this, &transfers, &account] {
        showActivity(!transfers.active().isEmpty() || !account.sending().isEmpty());
    };
    watch();
    connect(&transfers, &Transfers::activeChanged, this, watch);
    connect(&account, &Account::sendingChanged, this, watch);
}

void StatusIcon::showActivity(bool busy)
{
    if (busy && m_mode != Mode::busy)
        start(Mode::busy);
    else if (!busy && m_mode == Mode::busy)
        start(Mode::done);
}

double StatusIcon::elapsed() const
{
    return double(m_clock.now() - m_started) / 1000.0;
}

void StatusIcon::tick()
{
    const double t = elapsed();
    switch (m_mode) {
    case Mode::idle:
        break;
    case Mode::busy: {
        const double phase = dashPhase(t);
        show([phase](QPainter& painter) { drawBusy(painter, phase); },
             SymbolicFrames::busyName(SymbolicFrames::busyFrame(t)));
        break;
    }
    case Mode::done:
        if (t > doneSeconds) {
            m_timer->stop();
            m_mode = Mode::idle;
            emit modeChanged(m_mode);
            show(drawIdle, SymbolicFrames::idleName());
            break;
        }
        show([p = std::min(2 * t, 1.0)](QPainter& painter) { drawDone(painter, p); },
             SymbolicFrames::doneName(SymbolicFrames::doneFrame(t)));
        break;
    }
}

void StatusIcon::show(std::function<void(QPainter&)> draw, const QString& name)
{
    const QColor ink = m_button ? m_button->ink() : QColor(0x20, 0x20, 0x20);
    m_current = image(std::move(draw), ink);
    m_currentName = name;
    if (!m_button)
        return;
    // Hosts that tint symbolic icons get the frame by name; the drawing stays the fallback
    // where the theme lacks it.
    if (m_button->tintsNamedIcons())
        m_button->setIcon(QIcon::fromTheme(name, m_current));
    else
        m_button->setIcon(m_current);
}

double StatusIcon::dashPhase(double seconds)
{
    return -std::fmod(6 * seconds, 3.8);
}

StatusIcon::DoneFrame StatusIcon::doneFrame(double p)
{
    const double scale = p >= 1 ? 1.0 : std::min(0.25 * p + 0.4 * std::sin(std::numbers::pi * p) + 0.75, 1.1);
    if (p >= 1)
        return {scale, 0, 0};
    return {scale, (1 - p) * 1.6, 5 + 3.5 * p};
}

const QPainterPath& StatusIcon::silhouette()
{
    static const QPainterPath path = [] {
        QPainterPath figure;
        figure.setFillRule(Qt::WindingFill);
        figure.addRoundedRect(QRectF(1, 1.5, 16, 5.5), 2.75, 2.75);
        figure.addRoundedRect(QRectF(3, 6, 12, 4.5), 2.25, 2.25);
        figure.addRoundedRect(QRectF(5, 9.5, 8, 3.5), 1.75, 1.75);
        figure.moveTo(6.5, 12);
        figure.cubicTo(8.5, 13, 8, 15.5, 9.5, 17);
        figure.cubicTo(12, 15.5, 13, 13.5, 12.5, 12);
        figure.closeSubpath();
        return figure;
    }();
    return path;
}

void StatusIcon::drawIdle(QPainter& painter)
{
    painter.setPen(Qt::NoPen);
    painter.drawPath(silhouette());
    cut(painter, [&] {
        painter.drawEllipse(QRectF(5.6, 7, 2.4, 2.6));
        painter.drawEllipse(QRectF(10, 7, 2.4, 2.6));
        QPainterPath smile;
        smile.moveTo(5.5, 5);
        smile.cubicTo(6.5, 2.2, 11.5, 2.2, 12.5, 5);
        smile.closeSubpath();
        painter.drawPath(smile);
    });
}

void StatusIcon::drawBusy(QPainter& painter, double phase)
{
    // The outline of the figure as a whole, not of each tier.
    static const QPainterPath outline = silhouette().simplified();
    constexpr double width = 1.5;
    QPen pen(painter.brush().color(), width, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
    // Qt measures dashes in line widths, and wants the phase as a positive offset.
    pen.setDashPattern({1.9 / width, 1.9 / width});
    double offset = std::fmod(phase, 3.8);
    if (offset < 0)
        offset += 3.8;
    pen.setDashOffset(offset / width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

void StatusIcon::drawDone(QPainter& painter, double progress)
{
    const DoneFrame frame = doneFrame(progress);
    const QColor ink = painter.brush().color();
    painter.save();
    painter.translate(9, 9);
    painter.scale(frame.scale, frame.scale);
    painter.translate(-9, -9);
    painter.setPen(Qt::NoPen);
    painter.drawPath(silhouette());
    cut(painter, [&] {
        painter.setPen(QPen(Qt::black, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QPointF check[] = {{5.8, 6.8}, {8.2, 4.4}, {12.4, 9.2}};
        painter.drawPolyline(check, 3);
    });
    painter.restore();
    if (frame.dotDiameter <= 0)
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    const double r = frame.dotDiameter / 2;
    for (const double dx : {-frame.dotOffset, frame.dotOffset}) {
        for (const double dy : {-frame.dotOffset, frame.dotOffset})
            painter.drawEllipse(QPointF(9 + dx, 9 + dy), r, r);
    }
}

QIcon StatusIcon::image(std::function<void(QPainter&)> draw, const QColor& ink)
{
    return QIcon(new CanvasEngine(std::move(draw), ink));
}
