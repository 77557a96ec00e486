/*
 * Turns QtKeychain's signal-driven jobs into coroutines that return a result or throw
 * CredentialStoreError. Each operation configures a job, awaits it in run() and only then reads
 * its error and data. A time-out throws before the caller's scope guard exists, so the job has a
 * single party in charge of its deletion.
 */
#include "KeychainCredentialStore.h"

#include "CredentialStoreError.h"

#include <QCoroSignal>
#include <QScopeGuard>
#include <qt6keychain/keychain.h>

namespace {

template <typename Job> Job* makeJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    // Deleted by hand once read: QCoro's queued resumption is dropped when its
    // context, the job, is already gone.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Copies the job's message into the exception, so the text outlives the job; an empty message gets
// a general one.
[[noreturn]] void fail(const QKeychain::Job* job)
{
    const QString message = job->errorString();
    throw CredentialStoreError(message.isEmpty() ? QStringLiteral("The keyring failed.") : message);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

QCoro::Task<bool> KeychainCredentialStore::run(QKeychain::Job* job)
{
    // Listen before starting, so that an early answer is not missed.
    auto finished = qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->start();
    const auto result = co_await finished;
    // The result is empty when m_timeout passed before the signal came.
    if (!result) {
        // Still running, perhaps forever: it goes once it ends, never before.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString service, QString key)
{
    auto* job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    if (!co_await run(job))
        throw CredentialStoreError(QStringLiteral("The keyring did not answer in time."));
    // Covers the returns and the throw in fail() alike. deleteLater() only queues the deletion, so
    // the job stays readable until this scope ends.
    const auto release = qScopeGuard([job] { job->deleteLater(); });
    // A missing entry is an ordinary answer, so it must be sorted out before the general error
    // check.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString service, QString key, QString secret)
{
    auto* job = makeJob<QKeychain::WritePasswordJob>(service, key);
    // The secret has to be set before run() starts the job.
    job->setTextData(secret);
    if (!co_await run(job))
        throw CredentialStoreError(QStringLiteral("The keyring did not answer in time."));
    const auto release = qScopeGuard([job] { job->deleteLater(); });
    if (job->error() != QKeychain::NoError)
        fail(job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString service, QString key)
{
    auto* job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    if (!co_await run(job))
        throw CredentialStoreError(QStringLiteral("The keyring did not answer in time."));
    const auto release = qScopeGuard([job] { job->deleteLater(); });
    // Removing an entry that is not there counts as success, so a removal can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(job);
}
