/*
 * Keeps secrets in a hash under (service, key) pairs; operations check `failure` before touching
 * it, so a failing call changes nothing.
 */
#include "MemoryCredentialStore.h"

#include "CredentialStoreError.h"

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString service, QString key)
{
    if (failure)
        throw CredentialStoreError(*failure);
    const auto found = entries.constFind({service, key});
    if (found == entries.cend())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemoryCredentialStore::write(QString service, QString key, QString secret)
{
    if (failure)
        throw CredentialStoreError(*failure);
    // Replaces any secret already held under the same pair.
    entries.insert({service, key}, secret);
    co_return;
}

QCoro::Task<> MemoryCredentialStore::remove(QString service, QString key)
{
    if (failure)
        throw CredentialStoreError(*failure);
    // An absent pair is no error.
    entries.remove({service, key});
    co_return;
}
