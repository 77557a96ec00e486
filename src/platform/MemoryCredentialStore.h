#pragma once

#include "CredentialStore.h"

#include <QHash>
#include <QPair>

// Secrets in memory, for tests. With `failure` set every operation fails with it,
// as a locked or missing keyring does. Not only a test double: `velloq share` run without
// the app keeps its write tokens here when no Secret Service answers, for that run only.
class MemoryCredentialStore : public CredentialStore
{
public:
    QHash<QPair<QString, QString>, QString> entries;
    std::optional<QString> failure;

    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<> write(QString service, QString key, QString secret) override;
    QCoro::Task<> remove(QString service, QString key) override;
};
