#include "ShareProgress.h"

#include <QLocale>

#include <cmath>
#include <unistd.h>

ShareProgress::ShareProgress(FILE* stream, QObject* parent)
    : QObject(parent), m_stream(stream), m_terminal(::isatty(::fileno(stream)) == 1)
{
    m_started.start();
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, [this] { print(true); });
    m_ticker.start();
}

QString ShareProgress::bytes(qint64 count)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(count);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(count)
                     : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString ShareProgress::line(qint64 done, qint64 size, double bytesPerSecond)
{
    const int percent = size > 0 ? int(std::min<qint64>(100, done * 100 / size)) : 100;
    QString text = QStringLiteral("%1% %2 of %3").arg(percent).arg(bytes(done), bytes(size));
    if (bytesPerSecond > 0) {
        text += QStringLiteral(", %1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 1);
        const qint64 left = qint64(std::ceil(double(size - done) / bytesPerSecond));
        if (done < size) {
            text +=
                left >= 60
                    ? QStringLiteral(", %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'))
                    : QStringLiteral(", %1 s left").arg(left);
        }
    }
    return text;
}

void ShareProgress::update(const std::optional<QJsonObject>& transfer)
{
    if (m_finished)
        return;
    if (!transfer) {
        finish(QStringLiteral("The upload was cancelled."));
        return;
    }
    m_last = *transfer;
    const qint64 offset = qint64(m_last.value(QStringLiteral("offset")).toDouble());
    if (m_startOffset < 0) {
        m_startOffset = offset;
        m_started.restart();
    }
    const QString status = m_last.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("ready")) {
        print(true);
        finish({});
        return;
    }
    // The record may be announced before its upload task joins `active`: without an
    // error, only leaving `active` ends it.
    const bool active = m_last.value(QStringLiteral("active")).toBool();
    const QString error = m_last.value(QStringLiteral("error")).toString();
    m_seenActive = m_seenActive || active;
    if (!active && (!error.isEmpty() || m_seenActive)) {
        finish(error.isEmpty() ? QStringLiteral("The upload was interrupted.") : error);
        return;
    }
    print(false);
}

void ShareProgress::print(bool force)
{
    if (m_last.isEmpty() || m_finished)
        return;
    // On a terminal the line follows every chunk, ten times a second at most; a log
    // gets one line a second.
    const qint64 now = m_started.elapsed();
    if (!m_terminal && !force)
        return;
    if (m_terminal && !force && m_lastDraw >= 0 && now - m_lastDraw < 100)
        return;
    m_lastDraw = now;
    const qint64 offset = qint64(m_last.value(QStringLiteral("offset")).toDouble());
    const qint64 size = qint64(m_last.value(QStringLiteral("size")).toDouble());
    const double seconds = double(now) / 1000.0;
    const double rate = seconds > 0.2 ? double(offset - m_startOffset) / seconds : 0;
    const QString text = line(offset, size, rate);
    if (m_terminal) {
        std::fprintf(m_stream, "\r\033[K%s", qPrintable(text));
        m_drawn = true;
    } else {
        std::fprintf(m_stream, "%s\n", qPrintable(text));
    }
    std::fflush(m_stream);
}

void ShareProgress::finish(const QString& failure)
{
    m_finished = true;
    m_failure = failure;
    m_ticker.stop();
    if (m_drawn) {
        std::fputs("\n", m_stream);
        std::fflush(m_stream);
    }
    emit finished();
}
