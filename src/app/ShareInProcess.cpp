#include "app/ShareInProcess.h"

#include "app/CommandSupport.h"
#include "app/FinderService.h"
#include "app/ShareOptions.h"
#include "app/ShareOutput.h"
#include "app/ShareProgress.h"
#include "app/TransferJson.h"
#include "core/Error.h"
#include "platform/Alerts.h"
#include "platform/Banner.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "stores/Transfers.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>

using namespace ShareOutput;
using CommandSupport::say;

namespace {

class StderrAlerts : public Alerts
{
public:
    ShareProgress* progress = nullptr;

    void show(const QString& informativeText) override
    {
        if (progress)
            progress->interrupt();
        fail(informativeText);
    }
};

// The link goes to standard output; a banner has nowhere to show.
class QuietBanner : public Banner
{
public:
    void show(const QString&, const QString&, const QString&) override {}
};

QCoro::Task<> whenLoaded(QPointer<Transfers> transfers)
{
    if (transfers && !transfers->isLoaded())
        co_await qCoro(transfers.data(), &Transfers::loaded);
}

// Revokes `id` into `error`, then ends `loop`. Started eagerly; both outlive it.
QCoro::Task<> deleteInto(QPointer<Transfers> transfers, QString id, QString* error, bool* done,
                         QEventLoop* loop)
{
    try {
        if (transfers)
            co_await transfers->deleteShare(id);
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
    }
    *done = true;
    loop->quit();
}

// Awaits `change` of a link's limits (started already) into `error`, then ends `loop`.
// Started eagerly; both outlive it.
QCoro::Task<> limitInto(QCoro::Task<> change, QString* error, bool* done, QEventLoop* loop)
{
    try {
        co_await std::move(change);
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
    }
    *done = true;
    loop->quit();
}

struct Shared
{
    QString id;
    QString error;
    bool done = false;
};

// Shares `url` into `out`, then ends `loop`. Started eagerly; `out` and `loop` outlive it.
QCoro::Task<> shareInto(QPointer<Transfers> transfers, QUrl url, Shared* out, QEventLoop* loop)
{
    try {
        co_await whenLoaded(transfers);
        if (!transfers)
            out->error = QStringLiteral("Velloq is quitting.");
        else
            out->id = co_await transfers->share(url);
    } catch (const std::exception& error) {
        out->error = QString::fromUtf8(error.what());
    }
    out->done = true;
    loop->quit();
}

// The store's tasks may still be running after the outcome is known: the upload task
// winding down, and the hash that lets the next share of this file reuse the link. The
// store is only destroyed once they are done.
void settle(Transfers& transfers, const QString& id, bool hashing)
{
    const auto busy = [&] {
        if (transfers.uploads().contains(id))
            return true;
        for (const Transfer& transfer : transfers.recent()) {
            if (transfer.id == id)
                return hashing && transfer.status == QLatin1String("ready") && !transfer.hash;
        }
        return false;
    };
    if (!busy())
        return;
    QEventLoop loop;
    const auto check = [&] {
        if (!busy())
            loop.quit();
    };
    QObject::connect(&transfers, &Transfers::transferChanged, &loop, check);
    QObject::connect(&transfers, &Transfers::uploadsChanged, &loop, check);
    // A file that cannot be read again never gets its hash.
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
    loop.exec();
}

// Tokens of revoked shares leave the keyring in the background; this process must not
// end before they do, or a dead token stays behind.
void waitForTokens(Transfers& transfers)
{
    if (!transfers.isSavingTokens())
        return;
    QEventLoop loop;
    QObject::connect(&transfers, &Transfers::tokensSaved, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<std::optional<QString>> readToken(CredentialStore* credentials, QString key)
{
    try {
        co_return co_await credentials->read(QString::fromLatin1(Transfers::tokenService), key);
    } catch (const Error&) {
        co_return std::nullopt;
    }
}

// Whether a later run can still find upload `id`'s write token: without it the share can
// be neither cancelled nor deleted on the service from this machine.
bool tokenKept(CredentialStore& credentials, const Transfers& transfers, const QString& id)
{
    const QList<Transfer>& recent = transfers.recent();
    const auto record =
        std::find_if(recent.cbegin(), recent.cend(), [&](const Transfer& t) { return t.id == id; });
    if (record == recent.cend())
        return false;
    std::optional<QString> token;
    bool done = false;
    QEventLoop loop;
    QCoro::connect(readToken(&credentials, Transfers::tokenKey(record->server, id)), &loop,
                   [&](const std::optional<QString>& found) {
                       token = found;
                       done = true;
                       loop.quit();
                   });
    if (!done)
        loop.exec();
    return token && !token->isEmpty();
}

// The store of this process with what it needs. It goes only once the tokens of revoked
// shares have left the keyring.
struct Local
{
    Local()
        : keyring(QDBusConnection::sessionBus().isConnected()),
          credentials(keyring ? std::unique_ptr<CredentialStore>(std::make_unique<KeychainCredentialStore>())
                              : std::make_unique<MemoryCredentialStore>()),
          transfers(FinderService::dataFile(QStringLiteral("Transfers.json")), pasteboard, *credentials,
                    alerts, banner)
    {
        if (transfers.isLoaded())
            return;
        QEventLoop loop;
        QObject::connect(&transfers, &Transfers::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ~Local() { waitForTokens(transfers); }

    bool contains(const QString& id) const { return !TransferJson::find(transfers, id).isEmpty(); }
    std::optional<QJsonObject> record(const QString& id) const
    {
        return decode(TransferJson::find(transfers, id));
    }

    MemoryPasteboard pasteboard;
    // Tokens stay in memory for this run when there is no Secret Service to keep them.
    const bool keyring;
    std::unique_ptr<CredentialStore> credentials;
    StderrAlerts alerts;
    QuietBanner banner;
    Transfers transfers;
};

int unknown(const QString& id)
{
    return fail(QStringLiteral("No upload with the id \u201c%1\u201d.").arg(id));
}

int cancel(Local& local, const QString& id)
{
    if (!local.contains(id))
        return unknown(id);
    if (isFinished(local.record(id)))
        return fail(alreadyFinished(id));
    // Forgetting it here while its link goes on answering would only hide it.
    if (!tokenKept(*local.credentials, local.transfers, id))
        return fail(QStringLiteral("The key of this upload is not in a keyring, so it cannot be "
                                   "withdrawn from the service from this machine. Its link stays "
                                   "until the service removes unfinished uploads."));
    // The service is told too, so that the link stops promising the file.
    QEventLoop loop;
    bool reported = false;
    QObject::connect(&local.transfers, &Transfers::cancelReported, &loop, [&](const QString& cancelled) {
        if (cancelled == id) {
            reported = true;
            loop.quit();
        }
    });
    local.transfers.cancel(id);
    if (!reported)
        loop.exec();
    return 0;
}

int remove(Local& local, const QString& id)
{
    if (!local.contains(id))
        return unknown(id);
    QString error;
    bool done = false;
    QEventLoop loop;
    deleteInto(&local.transfers, id, &error, &done, &loop);
    if (!done)
        loop.exec();
    if (!error.isEmpty())
        return fail(error);
    return 0;
}

// The id of the new, reused or resumed upload; empty after a failure, which is printed.
// A finished upload has nothing to resume: `finished` then gets its record.
QString start(Local& local, const ShareOptions& options, std::optional<QJsonObject>& finished)
{
    if (!options.retry.isEmpty()) {
        if (!local.contains(options.retry)) {
            unknown(options.retry);
            return {};
        }
        if (const std::optional<QJsonObject> known = local.record(options.retry); isFinished(known)) {
            finished = known;
            return {};
        }
        local.transfers.retry(options.retry);
        return options.retry;
    }
    Shared shared;
    QEventLoop loop;
    shareInto(&local.transfers, QUrl::fromLocalFile(QFileInfo(options.files.first()).absoluteFilePath()),
              &shared, &loop);
    if (!shared.done)
        loop.exec();
    if (!shared.error.isEmpty()) {
        fail(shared.error);
        return {};
    }
    waitForTokens(local.transfers);
    if (!local.keyring || !tokenKept(*local.credentials, local.transfers, shared.id))
        say(stderr, QStringLiteral("velloq: No keyring keeps this link's key, so the link cannot be "
                                   "changed or deleted later from this machine."));
    return shared.id;
}

// Waits for `change` of one of the link's limits (`what`). False when it was not set.
bool limit(QCoro::Task<> change, const QString& what)
{
    QString error;
    bool done = false;
    QEventLoop loop;
    limitInto(std::move(change), &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error.isEmpty())
        return true;
    limitNotSet(what, error);
    return false;
}

// False when one of the limits was not set.
bool setLimits(Local& local, const QString& id, const ShareOptions& options)
{
    bool set = true;
    if (options.expire)
        set = limit(local.transfers.setExpiry(id, *options.expire), QStringLiteral("expiry")) && set;
    if (options.maxDownloads)
        set = limit(local.transfers.setDownloadLimit(id, *options.maxDownloads),
                    QStringLiteral("download limit")) &&
              set;
    return set;
}

int follow(Local& local, const QString& id, const ShareOptions& options)
{
    ShareProgress progress(stderr);
    local.alerts.progress = &progress;
    const auto refresh = [&] { progress.update(local.record(id)); };
    QObject::connect(&local.transfers, &Transfers::transferChanged, &progress, [&](const QString& changed) {
        if (changed == id)
            refresh();
    });
    QObject::connect(&local.transfers, &Transfers::activeChanged, &progress, refresh);
    QObject::connect(&local.transfers, &Transfers::recentChanged, &progress, refresh);

    const std::optional<QJsonObject> transfer = local.record(id);
    if (transfer)
        printLink(*transfer, options);
    progress.update(transfer);
    waitUntilFinished(progress);
    local.alerts.progress = nullptr;
    // Only a new share hashes its file in the background; a retry does not.
    settle(local.transfers, id, options.retry.isEmpty());
    return conclude(progress, options, local.record(id));
}

} // namespace

int ShareInProcess::run(const ShareOptions& options)
{
    Local local;
    if (!options.cancel.isEmpty())
        return cancel(local, options.cancel);
    if (!options.remove.isEmpty())
        return remove(local, options.remove);
    std::optional<QJsonObject> finished;
    const QString id = start(local, options, finished);
    if (finished)
        return printFinished(*finished, options);
    if (id.isEmpty())
        return 1;
    const bool limitsSet = setLimits(local, id, options);
    const int status = follow(local, id, options);
    return status == 0 && !limitsSet ? 1 : status;
}
