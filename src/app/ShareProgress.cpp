/*
 * Turns successive upload records into a progress line and one final outcome. Data enters through
 * update(), which feeds the rate, decides whether the upload has ended and otherwise asks for a
 * draw. The one-second timer only redraws the last record against the current time. After finish()
 * the timer is stopped and further updates are ignored, so finished() is emitted once at most.
 */
#include "ShareProgress.h"

#include <unistd.h>

ShareProgress::ShareProgress(FILE* stream, QObject* parent)
    : QObject(parent), m_stream(stream), m_terminal(::isatty(::fileno(stream)) == 1)
{
    m_started.start();
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, [this] { print(true); });
    m_ticker.start();
}

void ShareProgress::interrupt()
{
    if (!m_drawn)
        return;
    std::fputs("\r\033[K", m_stream);
    std::fflush(m_stream);
    m_drawn = false;
    // Lifts the 100 ms limit, so the next update redraws at once.
    m_lastDraw = -1;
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
    m_rate.record(m_started.elapsed(), qint64(m_last.value(QStringLiteral("offset")).toDouble()));
    const QString status = m_last.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("ready")) {
        // Has to come before finish(), after which print() draws nothing. Forced, so the final
        // state shows even 20 ms after the previous draw.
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
    // In a log, unforced updates print nothing; lines come from the timer and from completion.
    if (!m_terminal && !force)
        return;
    if (m_terminal && !force && m_lastDraw >= 0 && now - m_lastDraw < 100)
        return;
    m_lastDraw = now;
    const qint64 size = qint64(m_last.value(QStringLiteral("size")).toDouble());
    const QString text = m_rate.line(now, size);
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
    // The drawn line has no newline yet; without one, later output would continue on it.
    if (m_drawn) {
        std::fputs("\n", m_stream);
        std::fflush(m_stream);
    }
    emit finished();
}
