/*
 * Runs an upload as a loop driven by the service's last state: work out the range, take its bytes,
 * start reading the likely next range, send, then replace the state with the answer. A failed send
 * leads to adopting the service's state, to a wait and another round, or to the end. run() owns
 * the read-ahead and waits for it on success and failure alike, so no read outlives the upload.
 */
#include "ChunkedUpload.h"

#include "Clock.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Failures.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace ChunkedUpload {

namespace {

const QString pending = QStringLiteral("pending");
const QString ready = QStringLiteral("ready");

// A failed read is carried as a value, so take() can rethrow it with its own type, while a read
// nobody needs any more can fail unnoticed in settle().
struct Chunk
{
    QByteArray bytes;
    std::exception_ptr failure;
};

// On a worker thread: only the source's own data is touched.
Chunk readChunk(std::shared_ptr<const Source> source, qint64 offset, qint64 count)
{
    try {
        return {source->read(offset, count), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

// The next range the state asks for; nothing when the state makes no sense
// (negative figures, a difference that overflows, an empty or oversized chunk).
std::optional<std::pair<qint64, qint64>> nextRange(const State& state, qint64 largest)
{
    if (state.offset < 0 || state.size < 0 || state.offset > state.size)
        return std::nullopt;
    // With offset 8, size 10 and chunkSize 4 this gives 2. A state still pending at offset == size
    // gives 0 and is refused, which keeps the loop from sending empty chunks forever.
    const qint64 count = std::min(state.size - state.offset, state.chunkSize);
    if (count < 1 || count > largest)
        return std::nullopt;
    return std::pair(state.offset, count);
}

// One read running ahead of the send, for the range the service will most
// likely ask for next.
class ReadAhead
{
public:
    explicit ReadAhead(std::shared_ptr<const Source> source) : m_source(std::move(source)) {}

    QCoro::Task<QByteArray> take(std::pair<qint64, qint64> range)
    {
        QFuture<Chunk> reading;
        if (m_ahead && m_ahead->first == range) {
            reading = m_ahead->second;
            m_ahead.reset();
        } else {
            // The guess was wrong, or the same chunk is being retried. The old read must finish
            // first, as a source never sees two reads at once.
            co_await settle();
            reading = QtConcurrent::run(readChunk, m_source, range.first, range.second);
        }
        const Chunk chunk = co_await reading;
        if (chunk.failure)
            std::rethrow_exception(chunk.failure);
        co_return chunk.bytes;
    }

    // Call only after take(), which leaves m_ahead empty; replacing a running read here would let
    // two overlap.
    void start(std::pair<qint64, qint64> range)
    {
        m_ahead.emplace(range, QtConcurrent::run(readChunk, m_source, range.first, range.second));
    }

    // Nothing may still be reading once the upload ends.
    QCoro::Task<> settle()
    {
        if (!m_ahead)
            co_return;
        QFuture<Chunk> reading = m_ahead->second;
        m_ahead.reset();
        co_await reading;
    }

private:
    std::shared_ptr<const Source> m_source;
    std::optional<std::pair<std::pair<qint64, qint64>, QFuture<Chunk>>> m_ahead;
};

QCoro::Task<State> transfer(State state, std::shared_ptr<const Source> source, Sink& sink,
                            const Policy& policy, CancelToken* token, const Progress& progress,
                            ReadAhead& ahead)
{
    int attempts = 0;
    while (state.status == pending) {
        token->check();
        source->check();
        const auto range = nextRange(state, policy.largestChunk);
        if (!range)
            throw APIError(policy.invalidState);
        const QByteArray bytes = co_await ahead.take(*range);
        token->check();
        // At offset 0 with size 10 and chunkSize 4, this reads 4 bytes at 4 while the first 4
        // travel. If the answer asks for another range, take() drops the guess.
        if (const qint64 next = range->first + range->second; next < state.size)
            ahead.start({next, std::min(state.size - next, state.chunkSize)});

        // C++ forbids co_await inside a catch block, so the failure is kept and handled after it.
        // The state is unchanged when send throws.
        std::exception_ptr failure;
        try {
            state = co_await sink.send(range->first, bytes, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            attempts = 0;
            if (progress)
                progress(state, Step::Accepted);
            continue;
        }
        token->check();
        // A refusal that repeats the offset and status we already had brings nothing new. It is
        // treated as a plain failure below, since adopting it could loop without end.
        if (const auto actual = sink.conflict(failure);
            actual && (actual->offset != range->first || actual->status != state.status)) {
            // The service holds another state than we thought: carry on from it.
            state = *actual;
            if (progress)
                progress(state, Step::Adopted);
            continue;
        }
        if (!Failures::isTransient(failure) || attempts >= policy.retries)
            std::rethrow_exception(failure);
        // With the default policy the waits are 400, 800 and 1600 ms, and the fourth failure in a
        // row is rethrown. An accepted chunk resets the count; an adopted state does not.
        co_await Clock::system().sleep(policy.firstWait * (1 << attempts), token);
        ++attempts;
    }
    if (state.status != ready)
        throw APIError(policy.interrupted);
    co_return state;
}

} // namespace

// `token` must not be null, and `sink` is held by reference, so it has to outlive the task.
QCoro::Task<State> run(State start, std::shared_ptr<const Source> source, Sink& sink, Policy policy,
                       CancelToken* token, Progress progress)
{
    ReadAhead ahead(source);
    std::exception_ptr failure;
    State end;
    try {
        end = co_await transfer(std::move(start), source, sink, policy, token, progress, ahead);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ahead.settle();
    if (failure)
        std::rethrow_exception(failure);
    co_return end;
}

} // namespace ChunkedUpload
