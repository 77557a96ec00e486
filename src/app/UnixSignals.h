#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a queued `received` on the main thread (self-pipe), so
// that a signal ends the event loop and the normal termination path runs.
class UnixSignals : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    void received(int signal);

private:
    void drain();

    QSocketNotifier* notifier = nullptr;
};
