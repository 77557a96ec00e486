#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QButtonGroup;
class QLabel;

// The chart row of an upload's details: views and downloads per local hour (last 24 hours) or
// per local day (last 7 or 30 days), two bars per bucket, a legend, a range selector and a
// one-line caption with the totals or the hovered bucket. Main thread only.
//
// The service counts per UTC hour; each hour's counts go to the local hour or day that contains
// the instant the hour begins, so daylight-saving changes and half-hour zones need no special case.
// The maths are static and pure so they can be checked without drawing.
class StatsHistogram : public QWidget
{
    Q_OBJECT
public:
    enum Range
    {
        Hours24 = 0,
        Days7 = 1,
        Days30 = 2,
    };

    struct Bucket
    {
        // Start of the local hour or day, in UTC.
        QDateTime start;
        qint64 views = 0;
        qint64 downloads = 0;

        friend bool operator==(const Bucket&, const Bucket&) = default;
    };

    struct Counts
    {
        qint64 views = 0;
        qint64 downloads = 0;
    };
    // Milliseconds since the epoch of each UTC hour's start -> its counts.
    using Hourly = std::map<qint64, Counts>;

    static constexpr int initialWidth = 280;
    static constexpr int initialHeight = 122;
    static constexpr qreal inset = 14;
    static constexpr qreal chartTop = 48;
    static constexpr qreal chartHeight = 64;

    explicit StatsHistogram(QWidget* parent = nullptr);

    // Replaces the data; `available` false shows "History unavailable". Keys that are not UTC
    // hours written "yyyy-MM-ddTHH" are skipped; [views, downloads] with missing elements as 0.
    void update(const std::optional<QMap<QString, QList<qint64>>>& hourly, bool available);
    // Recomputes the buckets from the stored data and the clock, then the caption.
    void rebuild();

    Range range() const { return m_range; }
    void setRange(Range range);
    const QList<Bucket>& buckets() const { return m_buckets; }
    std::optional<int> hovered() const { return m_hovered; }
    QString caption() const;
    QWidget* rangeControl() const { return m_rangeControl; }

    // Updates the hovered bucket for a pointer at `point` (view coordinates); nothing = gone.
    void hover(std::optional<QPointF> point);

    // What "now" and "local" mean; tests pin them.
    void setClock(std::function<QDateTime()> now);
    void setTimeZone(const QTimeZone& zone);

    QSize sizeHint() const override;

    // --- the maths ---
    static std::optional<qint64> parseHour(const QString& key);
    static Hourly parse(const std::optional<QMap<QString, QList<qint64>>>& hourly);
    static QList<Bucket> bucketsFor(const Hourly& hourly, Range range, const QDateTime& now,
                                    const QTimeZone& zone);
    // "1,234 views · 1 download"
    static QString countsText(qint64 views, qint64 downloads, const QLocale& locale);
    // "Mon 2 PM–3 PM" for hours, "Mon, Dec 15" for days, in `zone`.
    static QString bucketLabel(const Bucket& bucket, Range range, const QTimeZone& zone,
                               const QLocale& locale);
    static QString captionFor(bool loaded, const QList<Bucket>& buckets, std::optional<int> hovered,
                              Range range, const QTimeZone& zone, const QLocale& locale);
    // The bucket under x in a chart `width` wide starting at `inset`.
    static int slotAt(qreal x, qreal width, int count);
    // 0 for nothing, else at least 2 points so a small count next to a large one stays visible.
    static qreal barHeight(qint64 count, qint64 peak);
    static QString rangeLabel(Range range);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rangeChanged(int id);
    void refreshCaption();
    void drawLegend(QPainter& painter);
    QRectF chartArea() const;
    QColor viewsColour() const;
    QColor downloadsColour() const;

    QWidget* m_rangeControl = nullptr;
    QButtonGroup* m_rangeButtons = nullptr;
    QLabel* m_caption = nullptr;
    Hourly m_hourly;
    QList<Bucket> m_buckets;
    std::optional<int> m_hovered;
    bool m_loaded = false;
    Range m_range = Hours24;
    std::function<QDateTime()> m_now;
    QTimeZone m_zone;
};
