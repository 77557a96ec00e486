/*
 * Shows a notice in one reused frameless window and hides it after a delay. Each call to show
 * fills the panel, places it on a screen, cancels the previous wait and starts another with a
 * fresh token. The token held by the notice marks the current wait, and a wait hides the panel
 * only while its own token is still that one. The panel paints itself from the last content it was
 * given.
 */
#include "CopyNotice.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "platform/Compositor.h"
#include "platform/x11/WorkArea.h"
#include "services/Clock.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QWidget>

namespace {

// A Qt 6.4 screen reader bridge forwards name changes only; a newer Qt can post an
// announcement event here instead.
void announce(QWidget* widget, const QString& text)
{
    // The panel has no visible label widget, so its accessible name carries the whole notice.
    widget->setAccessibleName(text);
}

// Elides `text` to at most `lines` lines of `width`.
QStringList wrapped(const QString& text, const QFont& font, int width, int lines)
{
    // Lets QTextLayout break the text until the last permitted line, which takes all the remaining
    // text and elides it. With two lines, the first is kept as broken and the second is everything
    // after it, shortened to the width. `lines` must be at least 1.
    QStringList result;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (result.size() == lines - 1) {
            // simplified() turns line breaks and runs of spaces into single spaces, so the
            // remainder can be drawn as one line.
            const QString rest = text.mid(line.textStart()).simplified();
            result.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        result.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

class NoticePanel : public QWidget
{
public:
    // The flags keep the panel out of focus and let clicks through to what lies below. Bypassing
    // the window manager on X11 also leaves position and stacking to show().
    NoticePanel()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(CopyNotice::width, CopyNotice::height);
        setObjectName(QStringLiteral("CopyNotice"));
    }

    void setContent(const QString& title, const QString& message, bool succeeded)
    {
        m_title = title;
        m_message = message;
        m_succeeded = succeeded;
        // Decided per notice: a compositor may start or stop while the app runs.
        m_translucent = Compositor::running();
        setAttribute(Qt::WA_TranslucentBackground, m_translucent);
        // Without a compositor the corners can't blend with the desktop, so a mask cuts the window
        // to its outline. The other branch drops a mask left by an earlier notice.
        if (m_translucent)
            clearMask();
        else
            setMask(QRegion(outline().toFillPolygon().toPolygon()));
        update();
    }

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    bool succeeded() const { return m_succeeded; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = palette().color(QPalette::Window);
        // Slightly see-through when blending works, fully opaque when the window is masked.
        background.setAlpha(m_translucent ? 235 : 255);
        painter.fillPath(outline(), background);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawPath(outline());

        // Symbol at the title-2 size, then the text column, 12 apart, inset by 16.
        const int symbolSize = 22;
        const QRect symbol(16, (height() - symbolSize) / 2, symbolSize, symbolSize);
        paintSymbol(painter, symbol);

        // The symbol covers 16 to 37, so the text starts at 37 + 1 + 12 = 50 and has 310 - 50 - 16
        // = 244 pixels.
        const int left = symbol.right() + 1 + 12;
        const int textWidth = width() - left - 16;
        QFont headline = font();
        headline.setBold(true);
        const QString title = QFontMetrics(headline).elidedText(m_title, Qt::ElideRight, textWidth);
        QFont secondary = font();
        const QStringList message = wrapped(m_message, secondary, textWidth, 2);

        const QFontMetrics headlineMetrics(headline);
        const QFontMetrics secondaryMetrics(secondary);
        // Title and message are centred as one block. With line heights of 17 and two message
        // lines it is 17 + 4 + 34 = 55 high and starts at (70 - 55) / 2 = 7.
        const int blockHeight = headlineMetrics.height() + (message.isEmpty() ? 0 : 4) +
                                int(message.size()) * secondaryMetrics.lineSpacing();
        int y = (height() - blockHeight) / 2;
        painter.setFont(headline);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(left, y, textWidth, headlineMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
        y += headlineMetrics.height() + 4;
        painter.setFont(secondary);
        QColor dimmed = palette().color(QPalette::WindowText);
        dimmed.setAlphaF(0.65f);
        painter.setPen(dimmed);
        for (const QString& line : message) {
            painter.drawText(QRect(left, y, textWidth, secondaryMetrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += secondaryMetrics.lineSpacing();
        }
    }

private:
    QPainterPath outline() const
    {
        QPainterPath path;
        // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp and
        // isn't clipped at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        return path;
    }

    void paintSymbol(QPainter& painter, const QRect& area) const
    {
        const QColor tint = m_succeeded ? QColor(0x34, 0xC7, 0x59) : QColor(0xFF, 0x95, 0x00);
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        QPen mark(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const QRectF box(area);
        if (m_succeeded) {
            painter.drawEllipse(box);
            painter.setPen(mark);
            painter.setBrush(Qt::NoBrush);
            // The points are fractions of the box, so the mark scales with it: in a 22 pixel box
            // at 16, 24 the first point is at 22.16, 35.44.
            const QPointF check[] = {{box.left() + box.width() * 0.28, box.top() + box.height() * 0.52},
                                     {box.left() + box.width() * 0.44, box.top() + box.height() * 0.68},
                                     {box.left() + box.width() * 0.73, box.top() + box.height() * 0.35}};
            painter.drawPolyline(check, 3);
        } else {
            QPainterPath triangle;
            triangle.moveTo(box.center().x(), box.top() + 1);
            triangle.lineTo(box.right(), box.bottom() - 1);
            triangle.lineTo(box.left(), box.bottom() - 1);
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.setPen(mark);
            const qreal x = box.center().x();
            painter.drawLine(QPointF(x, box.top() + box.height() * 0.38),
                             QPointF(x, box.top() + box.height() * 0.66));
            // The round cap turns this single point into a dot as wide as the pen, the foot of the
            // exclamation mark.
            painter.drawPoint(QPointF(x, box.top() + box.height() * 0.8));
        }
        painter.restore();
    }

    QString m_title;
    QString m_message;
    bool m_succeeded = false;
    bool m_translucent = false;
};

} // namespace

CopyNotice::CopyNotice(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_panel(std::make_unique<NoticePanel>())
{}

CopyNotice::CopyNotice() : CopyNotice(Clock::system()) {}

CopyNotice::~CopyNotice()
{
    // Ends the pending wait, so its coroutine returns by way of Cancelled and doesn't touch the
    // notice.
    if (m_dismissal)
        m_dismissal->cancel();
}

QWidget* CopyNotice::panel() const
{
    return m_panel.get();
}

QString CopyNotice::announcement(const QString& title, const QString& message)
{
    return title + QStringLiteral(". ") + message;
}

void CopyNotice::show(const QString& title, const QString& message, const QString& symbol)
{
    // The cast holds because the constructor puts a NoticePanel here and nothing replaces it.
    auto* panel = static_cast<NoticePanel*>(m_panel.get());
    // Any symbol other than the success one gives the warning triangle.
    panel->setContent(title, message, symbol == QLatin1String(success));

    // screenAt gives null when the pointer lies on no screen.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Nowhere to show it: whatever dismissal is pending stays so.
    if (!screen)
        return;
    // Inside the work area: never over a panel, whatever Qt makes of several monitors.
    const QRect area = WorkArea::of(*screen).value_or(screen->availableGeometry());
    if (panel->screen() != screen)
        panel->setScreen(screen);
    // Right-aligned in the work area: one starting at 0 and 1920 wide gives x = 1920 - 310 - 16 =
    // 1594.
    panel->move(area.x() + area.width() - width - margin, area.y() + margin);
    panel->show();
    panel->raise();
    announce(panel, announcement(title, message));

    // The old wait has to end before its token is replaced, or it would run on with nothing left
    // to cancel it.
    if (m_dismissal)
        m_dismissal->cancel();
    m_dismissal = std::make_shared<CancelToken>();
    // The returned task is dropped; the coroutine runs on by itself and keeps its own copies of
    // the pointer and the token. The clock is only a reference.
    dismissAfter(QPointer<CopyNotice>(this), m_dismissal, m_clock);
}

QCoro::Task<> CopyNotice::dismissAfter(QPointer<CopyNotice> self, std::shared_ptr<CancelToken> token,
                                       Clock& clock)
{
    try {
        co_await clock.sleep(duration, token.get());
    } catch (const Cancelled&) {
        // A newer notice owns the panel now.
        co_return;
    }
    // The notice may be gone by now, or a later show may have stored another token; in both cases
    // the panel isn't this wait's to hide.
    if (self && self->m_dismissal == token) {
        self->m_panel->hide();
        self->m_dismissal.reset();
    }
}
