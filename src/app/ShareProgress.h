#pragma once

#include "core/TransferRate.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <optional>

// Follows one upload for the command line: progress on standard error (a line redrawn
// in place on a terminal, a plain line per second otherwise), its rate over the last
// seconds, and, once the upload ended, its outcome.
class ShareProgress : public QObject
{
    Q_OBJECT
public:
    explicit ShareProgress(FILE* stream, QObject* parent = nullptr);

    // The record as TransferJson describes it; nothing once it was removed.
    void update(const std::optional<QJsonObject>& transfer);

    bool isFinished() const { return m_finished; }
    // Empty when the upload is complete, otherwise why it ended.
    QString failure() const { return m_failure; }
    QJsonObject last() const { return m_last; }

    // Clears a progress line drawn on the terminal, so that another message starts on a
    // line of its own; the line comes back with the next update.
    void interrupt();

signals:
    void finished();

private:
    void print(bool force);
    void finish(const QString& failure);

    FILE* m_stream;
    bool m_terminal;
    QTimer m_ticker;
    QElapsedTimer m_started;
    TransferRate m_rate;
    QJsonObject m_last;
    bool m_finished = false;
    bool m_seenActive = false;
    bool m_drawn = false;
    QString m_failure;
    qint64 m_lastDraw = -1;
};
