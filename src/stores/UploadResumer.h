#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class CancelToken;
class Transfers;

// Resumes interrupted uploads by itself while the user wants it (a setting, off by default):
// at start-up every upload left interrupted, and an upload that the network or the service
// interrupted after a wait that grows from 30 s, doubling, to 15 min, until it completes, is
// cancelled, or fails for a reason that waiting does not mend (its file changed, the service
// refused it). Waits run on the replaceable clock. Main thread only.
class UploadResumer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds firstWait{30'000};
    static constexpr std::chrono::milliseconds longestWait{15 * 60'000};

    // `enabled` is asked at each decision; the store must outlive the resumer.
    UploadResumer(Transfers& transfers, std::function<bool()> enabled, QObject* parent = nullptr);
    ~UploadResumer() override;

    // Retries every upload that is neither complete nor running, when enabled.
    void resumeInterrupted();

    // The wait before the `attempt`-th automatic retry (0 for the first).
    static std::chrono::milliseconds wait(int attempt);

private:
    void failed(const QString& id, bool transient);
    void activeChanged();
    void schedule(const QString& id);
    void forget(const QString& id);

    Transfers& m_transfers;
    std::function<bool()> m_enabled;
    // Failed uploads waiting to leave `active` before their wait starts.
    QSet<QString> m_failed;
    QHash<QString, int> m_attempts;
    QHash<QString, std::shared_ptr<CancelToken>> m_waits;
};
