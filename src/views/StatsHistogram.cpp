/*
 * Turns counts keyed by UTC hour into local hour or day buckets and paints them as paired bars
 * with a legend and caption. Data enters through `update`, is parsed into a map sorted by time,
 * and `rebuild` then derives the buckets from that map, the range, the clock and the zone.
 * Changing any of these inputs ends in `rebuild`, which refreshes the caption and schedules a
 * repaint. The hovered bucket is an index into the current buckets, so it has to be checked or
 * cleared when they change. Painting reads this state and changes none of it.
 */
#include "StatsHistogram.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr qint64 hourMs = 3'600'000;
// Unix epoch as a Julian day.
constexpr qint64 epochDay = 2'440'588;

// The number of buckets for a range; a value outside the enum counts as 24 hours.
int unitCount(StatsHistogram::Range range)
{
    switch (range) {
    case StatsHistogram::Days7:
        return 7;
    case StatsHistogram::Days30:
        return 30;
    case StatsHistogram::Hours24:
        break;
    }
    return 24;
}

// Two digits at `at`, or -1.
int digits(const QString& text, qsizetype at, qsizetype count)
{
    // Does no bounds check: `parseHour` verifies the key's length first. Only ASCII digits pass,
    // so a sign or a space gives -1.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The start of the local hour containing `ms`. Offsets are constant within an hour in every
// zone in use, so this also holds next to daylight-saving changes.
qint64 hourStart(qint64 ms, const QTimeZone& zone)
{
    const qint64 offset =
        qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()))) * 1000;
    const qint64 local = ms + offset;
    // The second modulo keeps the remainder non-negative before 1970: -1 becomes 3,599,999, not
    // -1. In a zone 5:30 ahead, `ms` = 0 is 05:30 local, so `into` is 1,800,000 and the hour
    // starts at 23:30 UTC.
    const qint64 into = ((local % hourMs) + hourMs) % hourMs;
    return ms - into;
}

qint64 dayStart(const QDate& date, const QTimeZone& zone)
{
    // Gives the first moment that exists on that date, which is later than 00:00 where a clock
    // change skips midnight.
    return date.startOfDay(zone).toMSecsSinceEpoch();
}

// The menu font shrunk to the size of small controls.
QFont smaller(const QFont& base, qreal factor)
{
    QFont font = base;
    // Qt reports a point size of -1 for a font set in pixels; that case scales the pixel size,
    // with a floor of 8.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(8, qRound(font.pixelSize() * factor)));
    return font;
}

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so this splits at the middle.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

// Creates the child widgets before `resizeEvent` and `rebuild` run, since both use the caption
// label and the first also places the range control.
StatsHistogram::StatsHistogram(QWidget* parent)
    : QWidget(parent), m_now([] { return QDateTime::currentDateTimeUtc(); }),
      m_zone(QTimeZone::systemTimeZone())
{
    resize(initialWidth, initialHeight);
    setMinimumSize(initialWidth, initialHeight);
    // Without tracking, move events would arrive only while a mouse button is held, and hovering
    // would not work.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Views and downloads histogram"));

    m_rangeControl = new QWidget(this);
    auto* layout = new QHBoxLayout(m_rangeControl);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_rangeButtons = new QButtonGroup(this);
    m_rangeButtons->setExclusive(true);
    const QFont mini = smaller(font(), 0.82);
    for (Range range : {Hours24, Days7, Days30}) {
        auto* button = new QToolButton(m_rangeControl);
        button->setText(rangeLabel(range));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFont(mini);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The enum value is the button's id, so `idClicked` hands `rangeChanged` a range directly.
        m_rangeButtons->addButton(button, range);
        layout->addWidget(button);
    }
    m_rangeButtons->button(Hours24)->setChecked(true);
    connect(m_rangeButtons, &QButtonGroup::idClicked, this, &StatsHistogram::rangeChanged);
    m_rangeControl->adjustSize();

    m_caption = new QLabel(this);
    m_caption->setFont(smaller(font(), 0.92));
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    m_caption->setTextFormat(Qt::PlainText);

    // Called by hand to place the children at once; the handler ignores its argument, so null is
    // fine.
    resizeEvent(nullptr);
    rebuild();
}

QSize StatsHistogram::sizeHint() const
{
    return {initialWidth, initialHeight};
}

void StatsHistogram::setClock(std::function<QDateTime()> now)
{
    // The function is called again on each `rebuild`, so the buckets move with time only when
    // something triggers one.
    m_now = std::move(now);
    rebuild();
}

void StatsHistogram::setTimeZone(const QTimeZone& zone)
{
    m_zone = zone;
    rebuild();
}

void StatsHistogram::setRange(Range range)
{
    // Checking a button in code does not emit `idClicked`, hence the direct call to `rangeChanged`
    // below.
    if (QAbstractButton* button = m_rangeButtons->button(range))
        button->setChecked(true);
    rangeChanged(range);
}

void StatsHistogram::rangeChanged(int id)
{
    // An id that matches neither day range falls back to 24 hours.
    m_range = (id == Days7 || id == Days30) ? Range(id) : Hours24;
    // The old index would point at an unrelated bucket in the new range.
    m_hovered.reset();
    rebuild();
}

// This name hides `QWidget::update`, so repaints in this class have to be requested with the
// qualified name. A hovered bucket stays hovered when new data arrives.
void StatsHistogram::update(const std::optional<QMap<QString, QList<qint64>>>& hourly, bool available)
{
    m_loaded = available;
    m_hourly = parse(hourly);
    rebuild();
}

void StatsHistogram::rebuild()
{
    m_buckets = bucketsFor(m_hourly, m_range, m_now(), m_zone);
    // Keeps the hovered index inside the list that was just rebuilt.
    if (m_hovered && *m_hovered >= m_buckets.size())
        m_hovered.reset();
    refreshCaption();
    QWidget::update();
}

QString StatsHistogram::caption() const
{
    // The accessible name holds the full caption, while the label's visible text may have been cut
    // with an ellipsis.
    return m_caption->accessibleName();
}

void StatsHistogram::refreshCaption()
{
    const QString text = captionFor(m_loaded, m_buckets, m_hovered, m_range, m_zone, QLocale());
    m_caption->setAccessibleName(text);
    // Elision depends on the label's width, so `resizeEvent` calls this again after setting the
    // geometry.
    m_caption->setText(m_caption->fontMetrics().elidedText(text, Qt::ElideRight, m_caption->width()));
}

void StatsHistogram::resizeEvent(QResizeEvent*)
{
    const QSize control = m_rangeControl->sizeHint();
    // Right-aligned to the same inset as the chart. The caption takes y 26 to 42, above the hover
    // highlight, which starts at 44.
    m_rangeControl->setGeometry(width() - int(inset) - control.width(), 6, control.width(), control.height());
    m_caption->setGeometry(int(inset), 26, width() - 2 * int(inset), 16);
    refreshCaption();
}

// --- the maths ---

std::optional<qint64> StatsHistogram::parseHour(const QString& key)
{
    // Exactly yyyy-MM-ddTHH.
    if (key.size() != 13 || key[4] != u'-' || key[7] != u'-' || key[10] != u'T')
        return std::nullopt;
    const int year = digits(key, 0, 4);
    const int month = digits(key, 5, 2);
    const int day = digits(key, 8, 2);
    const int hour = digits(key, 11, 2);
    // Month and day ranges, leap years included, are left to the `QDate` check below; the hour has
    // no such check, so 24 and up are refused here.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // For "1970-01-02T03" the day difference is 1, giving 86,400,000 + 10,800,000 = 97,200,000.
    // The arithmetic is in UTC, with no local zone involved.
    return (date.toJulianDay() - epochDay) * 24 * hourMs + hour * hourMs;
}

StatsHistogram::Hourly StatsHistogram::parse(const std::optional<QMap<QString, QList<qint64>>>& hourly)
{
    Hourly result;
    // Absent data gives an empty map, so the buckets still exist but hold zeros.
    if (!hourly)
        return result;
    for (auto it = hourly->cbegin(); it != hourly->cend(); ++it) {
        const std::optional<qint64> start = parseHour(it.key());
        if (!start)
            continue;
        const QList<qint64>& values = it.value();
        // Elements after the second are ignored.
        result[*start] = Counts{values.size() > 0 ? values[0] : 0, values.size() > 1 ? values[1] : 0};
    }
    return result;
}

QList<StatsHistogram::Bucket> StatsHistogram::bucketsFor(const Hourly& hourly, Range range,
                                                         const QDateTime& now, const QTimeZone& zone)
{
    // The last bucket is the current, still unfinished hour or day. At 14:20 in UTC, the 24-hour
    // boundaries run from 15:00 yesterday to 15:00 today, and the last bucket starts at 14:00.
    const int count = unitCount(range);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // count + 1 boundaries: each bucket ends where the next begins.
    QList<qint64> starts;
    starts.reserve(count + 1);
    if (range == Hours24) {
        const qint64 current = hourStart(nowMs, zone);
        for (int k = count - 1; k >= -1; --k)
            starts.append(current - k * hourMs);
    } else {
        // Steps by calendar date in the zone, not by 24 hours, so a day with a clock change gets
        // its real length of, say, 23 or 25 hours.
        const QDate today = now.toTimeZone(zone).date();
        for (int k = count - 1; k >= -1; --k)
            starts.append(dayStart(today.addDays(-k), zone));
    }

    QList<Bucket> buckets;
    buckets.reserve(count);
    for (int i = 0; i < count; ++i)
        buckets.append(Bucket{QDateTime::fromMSecsSinceEpoch(starts[i], QTimeZone::utc()), 0, 0});

    // The map is sorted, so the loop starts at the first hour in range and stops at the end
    // boundary. Older and later hours are left out.
    for (auto it = hourly.lower_bound(starts.first()); it != hourly.end() && it->first < starts.last();
         ++it) {
        // The last boundary not after the hour's start.
        const auto bound = std::upper_bound(starts.cbegin(), starts.cend(), it->first);
        // With boundaries 0, 10 and 20, a start of 10 finds 20 at position 2 and so lands in
        // bucket 1. The loop's limits keep the index between 0 and count - 1.
        const qsizetype index = (bound - starts.cbegin()) - 1;
        buckets[index].views += it->second.views;
        buckets[index].downloads += it->second.downloads;
    }
    return buckets;
}

QString StatsHistogram::countsText(qint64 views, qint64 downloads, const QLocale& locale)
{
    const auto counted = [&](qint64 n, const char* noun) {
        // Only exactly 1 is singular, so zero reads "0 views".
        return locale.toString(n) + u' ' + QLatin1String(noun) + (n == 1 ? QString() : QStringLiteral("s"));
    };
    return counted(views, "view") + QStringLiteral(" · ") + counted(downloads, "download");
}

QString StatsHistogram::bucketLabel(const Bucket& bucket, Range range, const QTimeZone& zone,
                                    const QLocale& locale)
{
    const QDateTime start = bucket.start.toTimeZone(zone);
    if (range == Hours24) {
        // An "a" in the locale's short time format is its AM/PM marker, which means a 12-hour
        // clock.
        const bool twelveHour = locale.timeFormat(QLocale::ShortFormat).contains(u'a', Qt::CaseInsensitive);
        const QString hour = twelveHour ? QStringLiteral("h AP") : QStringLiteral("HH:mm");
        // Adds the hour in UTC and converts afterwards, so where clocks jump from 2 to 3 AM the
        // label reads 1 AM–3 AM.
        const QDateTime end = bucket.start.addSecs(3600).toTimeZone(zone);
        return locale.toString(start, QStringLiteral("ddd ") + hour) + QChar(0x2013) +
               locale.toString(end, hour);
    }
    // Day before month where the locale writes it so.
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    // For "M/d/yy" the day is at 2 and the month at 0, so the month goes first.
    const bool dayFirst = shortDate.indexOf(u'd') < shortDate.indexOf(u'M');
    return locale.toString(start, dayFirst ? QStringLiteral("ddd d MMM") : QStringLiteral("ddd, MMM d"));
}

QString StatsHistogram::rangeLabel(Range range)
{
    switch (range) {
    case Days7:
        return QStringLiteral("7d");
    case Days30:
        return QStringLiteral("30d");
    case Hours24:
        break;
    }
    return QStringLiteral("24h");
}

QString StatsHistogram::captionFor(bool loaded, const QList<Bucket>& buckets, std::optional<int> hovered,
                                   Range range, const QTimeZone& zone, const QLocale& locale)
{
    // The order sets the priority: missing history hides everything else, then a valid hovered
    // bucket wins over the totals.
    if (!loaded)
        return QStringLiteral("History unavailable");
    if (hovered && *hovered >= 0 && *hovered < buckets.size()) {
        const Bucket& bucket = buckets[*hovered];
        return bucketLabel(bucket, range, zone, locale) + QStringLiteral(" · ") +
               countsText(bucket.views, bucket.downloads, locale);
    }
    qint64 views = 0;
    qint64 downloads = 0;
    for (const Bucket& bucket : buckets) {
        views += bucket.views;
        downloads += bucket.downloads;
    }
    return rangeLabel(range) + QStringLiteral(": ") + countsText(views, downloads, locale);
}

int StatsHistogram::slotAt(qreal x, qreal width, int count)
{
    // `count` must be above zero; `hover` makes sure of that. With width 252 and 24 buckets a slot
    // is 10.5, so x = 34 gives 20 / 10.5, bucket 1. The right edge, x = 266, works out to 24 and
    // is clamped to 23.
    const qreal slot = width / count;
    return std::clamp(int((x - inset) / slot), 0, count - 1);
}

qreal StatsHistogram::barHeight(qint64 count, qint64 peak)
{
    if (count <= 0)
        return 0;
    // With a peak of 200, a count of 50 is 16 high, while a count of 1 would be 0.32 and is raised
    // to 2. The lower limit of 1 on the peak prevents division by zero.
    return std::max(qreal(count) * chartHeight / qreal(std::max<qint64>(peak, 1)), qreal(2));
}

// --- drawing and pointer ---

QRectF StatsHistogram::chartArea() const
{
    return {inset, chartTop, width() - 2 * inset, chartHeight};
}

QColor StatsHistogram::viewsColour() const
{
    // Taken from the palette at each paint, so the bars and the legend follow a theme change
    // together.
    return palette().color(QPalette::Highlight);
}

QColor StatsHistogram::downloadsColour() const
{
    // The system orange, a touch lighter on dark backgrounds.
    return isDark(palette()) ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

void StatsHistogram::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = chartArea();
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.18f);
    painter.fillRect(QRectF(area.left(), area.bottom() - 1, area.width(), 1), separator);
    if (m_buckets.isEmpty())
        return;

    // One peak for both series, so views and downloads share a scale and their bars can be
    // compared.
    qint64 peak = 0;
    for (const Bucket& bucket : std::as_const(m_buckets))
        peak = std::max({peak, bucket.views, bucket.downloads});
    // At the initial width, 24 buckets give a slot of 10.5, a gap of 2.1 and bars of 4.2. The
    // minimums of 1 keep the bars visible when slots get very narrow.
    const qreal slot = area.width() / m_buckets.size();
    const qreal gap = std::max(0.2 * slot, 1.0);
    const qreal bar = std::max((slot - gap) * 0.5, 1.0);
    const qreal radius = std::min(0.5 * bar, 1.5);

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_buckets.size(); ++i) {
        const Bucket& bucket = m_buckets[i];
        // Half the gap goes on each side, which centres the pair of bars in its slot.
        const qreal x = area.left() + i * slot + gap / 2;
        // An empty optional equals no index, so nothing is highlighted without a hover. The
        // highlight is filled first so that the bars lie on top of it.
        if (m_hovered == i) {
            QColor highlight = palette().color(QPalette::WindowText);
            highlight.setAlphaF(0.08f);
            QPainterPath path;
            path.addRoundedRect(QRectF(area.left() + i * slot, area.top() - 4, slot, chartHeight + 4), 3, 3);
            painter.fillPath(path, highlight);
        }
        const auto drawBar = [&](qreal left, qint64 count, const QColor& colour) {
            const qreal height = barHeight(count, peak);
            if (height <= 0)
                return;
            QPainterPath path;
            path.addRoundedRect(QRectF(left, area.bottom() - height, bar, height), radius, radius);
            painter.fillPath(path, colour);
        };
        drawBar(x, bucket.views, viewsColour());
        drawBar(x + bar, bucket.downloads, downloadsColour());
    }
    drawLegend(painter);
}

void StatsHistogram::drawLegend(QPainter& painter)
{
    const QFont mini = smaller(font(), 0.82);
    const QFontMetricsF metrics(mini);
    // Centres the legend on the range control, so the two read as one row.
    const qreal middle = m_rangeControl->geometry().center().y() + 0.5;
    // Sized for the wider word and shifted for each label, so "Views" fits as well.
    const QRectF text(0, middle - metrics.height() / 2,
                      metrics.horizontalAdvance(QStringLiteral("Downloads")) + 4, metrics.height());
    const auto swatch = [&](qreal x, const QColor& colour) {
        QPainterPath path;
        path.addRoundedRect(QRectF(x, middle - 3.5, 7, 7), 2, 2);
        painter.fillPath(path, colour);
    };
    painter.setFont(mini);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QString views = QStringLiteral("Views");
    const qreal viewsWidth = metrics.horizontalAdvance(views);
    swatch(inset, viewsColour());
    painter.drawText(text.translated(inset + 10, 0), Qt::AlignLeft | Qt::AlignVCenter, views);
    // The first label starts at 24, so this leaves 10 points after its text; the second label
    // starts 10 further on.
    swatch(viewsWidth + 34, downloadsColour());
    painter.drawText(text.translated(viewsWidth + 44, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Downloads"));
}

void StatsHistogram::hover(std::optional<QPointF> point)
{
    // Reaches 8 points above and below the chart, so the pointer need not be exactly on the bars.
    const QRectF hit = chartArea().adjusted(0, -8, 0, 8);
    std::optional<int> index;
    if (point && hit.contains(*point) && !m_buckets.isEmpty())
        index = slotAt(point->x(), chartArea().width(), int(m_buckets.size()));
    // Moves within one bucket stop here, without a new caption or repaint.
    if (index == m_hovered)
        return;
    m_hovered = index;
    refreshCaption();
    QWidget::update();
}

void StatsHistogram::mouseMoveEvent(QMouseEvent* event)
{
    hover(event->position());
    QWidget::mouseMoveEvent(event);
}

void StatsHistogram::enterEvent(QEnterEvent* event)
{
    // Selects the bucket as soon as the pointer comes in, before it first moves.
    hover(event->position());
    QWidget::enterEvent(event);
}

void StatsHistogram::leaveEvent(QEvent* event)
{
    // No point means no bucket, so the caption returns to the totals.
    hover(std::nullopt);
    QWidget::leaveEvent(event);
}
