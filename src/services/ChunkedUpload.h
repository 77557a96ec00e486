#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class CancelToken;

// Moves bytes to the service in the chunks the service asks for, one after the
// other, until the service calls the upload complete. Shared by file shares and
// clipboard sends, which differ only in where the bytes come from, where they
// go, and how patient they are.
//
// The service decides: every answer says how far it got (`offset`), how much it
// wants next (`chunkSize`) and whether it still takes bytes (`status`). The
// engine reads the next chunk while the current one travels, adopts the
// service's own state when a chunk is refused with a different one (a 409),
// retries transient failures with doubling waits on Clock::system(), and checks
// `token` before every chunk. It ends with the final state ("ready"), or throws
// what ended it: the sink's or source's failure unchanged, Cancelled, or an
// APIError with one of the policy's texts.
namespace ChunkedUpload {

struct State
{
    QString status;
    qint64 offset = 0;
    qint64 size = 0;
    qint64 chunkSize = 0;
};

// Where the bytes come from. Read runs on a worker thread, possibly while the
// sink sends an earlier range; the engine never runs two reads at once.
class Source
{
public:
    virtual ~Source() = default;
    // Called on the main thread before each chunk is sent; throws to stop the
    // upload (e.g. the file changed since the upload began).
    virtual void check() const {}
    // Exactly `count` bytes at `offset`, or throws.
    virtual QByteArray read(qint64 offset, qint64 count) const = 0;
};

// Where the bytes go. Called on the main thread.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual QCoro::Task<State> send(qint64 offset, QByteArray bytes, CancelToken* token) = 0;
    // After a failed send: the service's own state when `failure` is a refusal
    // that carries one (the sink keeps whatever else that answer held).
    virtual std::optional<State> conflict(const std::exception_ptr& failure) = 0;
};

struct Policy
{
    // The first retry waits this long, each further one twice as long.
    std::chrono::milliseconds firstWait{400};
    int retries = 3;
    qint64 largestChunk = std::numeric_limits<qint64>::max();
    // A state that gives no sensible next chunk.
    QString invalidState;
    // The service stopped taking bytes ("pending" and "ready" are the only
    // statuses that let an upload go on).
    QString interrupted;
};

enum class Step
{
    Accepted, // the service stored a chunk
    Adopted,  // the service's own state replaced ours after a refusal
};

// Told about every new state, on the main thread; may throw (Cancelled when the
// owner is gone) to end the upload.
using Progress = std::function<void(const State&, Step)>;

QCoro::Task<State> run(State start, std::shared_ptr<const Source> source, Sink& sink, Policy policy,
                       CancelToken* token, Progress progress);

} // namespace ChunkedUpload
