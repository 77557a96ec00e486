#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Secrets by (service, key), kept by the system and never in a plain file. Every
// operation fails with CredentialStoreError, carrying the system's message.
// Arguments are taken by value: the tasks may outlive the caller's temporaries.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The secret, or nothing when there is no entry.
    virtual QCoro::Task<std::optional<QString>> read(QString service, QString key) = 0;
    virtual QCoro::Task<> write(QString service, QString key, QString secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<> remove(QString service, QString key) = 0;
};
