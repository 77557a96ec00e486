/*
 * Turns upload failures reported by Transfers into delayed retries. A transient failure is first
 * noted in m_failed; once the id has left the active set, activeChanged() hands it to schedule(),
 * which starts a coroutine that sleeps, checks the conditions again and retries. m_attempts, kept
 * per id, sets the length of the next wait, and the token in m_waits lets a newer failure,
 * forget() or the destructor end a running one.
 */
#include "stores/UploadResumer.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Log.h"
#include "services/Clock.h"
#include "stores/Transfers.h"

#include <QCoroTask>
#include <QPointer>

#include <algorithm>

namespace {

// The record of `id` when it can be resumed: there, not complete, not running.
bool resumable(const Transfers& transfers, const QString& id)
{
    // A running upload is refused first, whatever status its record has.
    if (transfers.active().contains(id))
        return false;
    for (const Transfer& transfer : transfers.recent()) {
        if (transfer.id == id)
            return transfer.status != QLatin1String("ready");
    }
    return false;
}

QCoro::Task<> later(QPointer<Transfers> transfers, QString id, std::chrono::milliseconds wait,
                    std::shared_ptr<CancelToken> token, std::function<bool()> enabled)
{
    try {
        co_await Clock::system().sleep(wait, token.get());
    } catch (const Cancelled&) {
        co_return;
    }
    // Much can change during the wait: the store may be gone, the setting switched off, or the
    // upload finished or already running again, so all of it is asked anew.
    if (!transfers || token->isCancelled() || !enabled() || !resumable(*transfers, id))
        co_return;
    qCInfo(lcFinder, "Resuming an interrupted upload");
    transfers->retry(id);
}

} // namespace

UploadResumer::UploadResumer(Transfers& transfers, std::function<bool()> enabled, QObject* parent)
    : QObject(parent), m_transfers(transfers), m_enabled(std::move(enabled))
{
    connect(&m_transfers, &Transfers::uploadFailed, this, &UploadResumer::failed);
    connect(&m_transfers, &Transfers::activeChanged, this, &UploadResumer::activeChanged);
}

UploadResumer::~UploadResumer()
{
    for (const auto& token : std::as_const(m_waits))
        token->cancel();
}

std::chrono::milliseconds UploadResumer::wait(int attempt)
{
    std::chrono::milliseconds wait = firstWait;
    // Stopping at longestWait keeps a large attempt from overflowing. wait(2) gives 120 s; wait(5)
    // reaches 960 s and is cut to 900 s.
    for (int i = 0; i < attempt && wait < longestWait; ++i)
        wait *= 2;
    return std::min(wait, longestWait);
}

void UploadResumer::resumeInterrupted()
{
    if (!m_enabled())
        return;
    // Ids are collected first, so retry() does not run while recent() is being walked.
    QStringList ids;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (resumable(m_transfers, transfer.id) && !ids.contains(transfer.id))
            ids.append(transfer.id);
    }
    for (const QString& id : ids)
        m_transfers.retry(id);
}

void UploadResumer::failed(const QString& id, bool transient)
{
    if (transient && m_enabled()) {
        m_failed.insert(id);
        return;
    }
    forget(id);
}

void UploadResumer::activeChanged()
{
    const QSet<QString>& active = m_transfers.active();
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        if (active.contains(*it)) {
            ++it;
            continue;
        }
        // Copied before erase(), which destroys the element the iterator points at.
        const QString id = *it;
        it = m_failed.erase(it);
        schedule(id);
    }
    // Completed or gone: the next interruption starts from the first wait again.
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        if (!active.contains(it.key()) && !m_waits.contains(it.key()) && !resumable(m_transfers, it.key()))
            it = m_attempts.erase(it);
        else
            ++it;
    }
}

void UploadResumer::schedule(const QString& id)
{
    if (const auto running = m_waits.take(id))
        running->cancel();
    const int attempt = m_attempts.value(id);
    m_attempts.insert(id, attempt + 1);
    auto token = std::make_shared<CancelToken>();
    m_waits.insert(id, token);
    QPointer<UploadResumer> self(this);
    // A newer schedule() may have put another token under this id; comparing tokens keeps the
    // older coroutine's end from removing it.
    QCoro::connect(later(&m_transfers, id, wait(attempt), token, m_enabled), this, [self, id, token] {
        if (self && self->m_waits.value(id) == token)
            self->m_waits.remove(id);
    });
}

void UploadResumer::forget(const QString& id)
{
    m_failed.remove(id);
    m_attempts.remove(id);
    if (const auto running = m_waits.take(id))
        running->cancel();
}
