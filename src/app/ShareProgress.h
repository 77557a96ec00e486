#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <optional>

// Follows one upload for the command line: progress on standard error (a line redrawn
// in place on a terminal, a plain line per second otherwise) and, once the upload
// ended, its outcome.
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

    // "42% 420.0 MiB of 1.0 GiB, 85.3 MB/s, 7 s left"
    static QString line(qint64 done, qint64 size, double bytesPerSecond);
    static QString bytes(qint64 count);

signals:
    void finished();

private:
    void print(bool force);
    void finish(const QString& failure);

    FILE* m_stream;
    bool m_terminal;
    QTimer m_ticker;
    QElapsedTimer m_started;
    qint64 m_startOffset = -1;
    QJsonObject m_last;
    bool m_finished = false;
    bool m_seenActive = false;
    bool m_drawn = false;
    QString m_failure;
    qint64 m_lastDraw = -1;
};
