#pragma once

#include "services/Clock.h"

#include <QList>

#include <chrono>

// A clock for tests: sleeps return on the next event-loop turn without real
// waiting, advance now() by the requested duration and are recorded, so
// back-off sequences are asserted exactly.
class TestClock : public Clock
{
public:
    qint64 now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken* token = nullptr) override;

    void advance(std::chrono::milliseconds by) { m_now += by.count(); }
    const QList<std::chrono::milliseconds>& sleeps() const { return m_sleeps; }
    void clearSleeps() { m_sleeps.clear(); }

private:
    qint64 m_now = 1'000'000;
    QList<std::chrono::milliseconds> m_sleeps;
};
