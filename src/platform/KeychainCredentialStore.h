#pragma once

#include "CredentialStore.h"

#include <chrono>

namespace QKeychain {
class Job;
}

// The Secret Service (gnome-keyring, KeePassXC, KWallet) through QtKeychain. Never
// falls back to a plain file. A locked keyring may wait for the user indefinitely,
// so every job has a time-out after which it counts as failed.
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<> write(QString service, QString key, QString secret) override;
    QCoro::Task<> remove(QString service, QString key) override;

private:
    // Runs the job to its end; false when it timed out, and the job then deletes itself
    // whenever it ends. Otherwise the caller deletes it.
    QCoro::Task<bool> run(QKeychain::Job* job);

    std::chrono::milliseconds m_timeout;
};
