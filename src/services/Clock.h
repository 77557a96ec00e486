#pragma once

#include <QCoroTask>

#include <chrono>

class CancelToken;

// The monotonic clock behind every wait, replaceable so retry and back-off
// timings are tested without real sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 now() const = 0;
    // Resumes after `duration`, or throws Cancelled as soon as `token` is raised.
    // The token, when given, must outlive the sleep.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken* token = nullptr) = 0;

    // The process-wide clock: a SteadyClock unless replaced.
    static Clock& system();
    // Replaces the process-wide clock (nullptr restores the real one); the
    // caller keeps ownership.
    static void setSystem(Clock* clock);
};

class SteadyClock : public Clock
{
public:
    qint64 now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken* token = nullptr) override;
};
