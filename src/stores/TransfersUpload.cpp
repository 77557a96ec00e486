#include "Transfers.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/Failures.h"
#include "core/FileError.h"
#include "core/Log.h"
#include "core/ServiceFileName.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "services/ChunkedUpload.h"
#include "services/Clock.h"
#include "services/CryptoLibrary.h"
#include "services/Preferences.h"
#include "services/ShareAPI.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QtConcurrent>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

constexpr qint64 largestChunk = 4 * 1024 * 1024;
constexpr qint64 hashRead = 1024 * 1024;

const QString pending = QStringLiteral("pending");
const QString ready = QStringLiteral("ready");

struct FileState
{
    bool regular = false;
    bool folder = false;
    qint64 size = 0;
    QDateTime modified;
};

// Fresh from the file system every time (no cached QFileInfo), with the system's
// message when the file cannot be examined.
FileState examine(const QUrl& file)
{
    const QString path = file.toLocalFile();
    struct stat info
    {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int code = path.isEmpty() ? ENOENT : errno;
        throw FileError(QStringLiteral("The file \u201c%1\u201d cannot be read: %2.")
                            .arg(file.fileName(), QString::fromLocal8Bit(std::strerror(code))),
                        path);
    }
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return {S_ISREG(info.st_mode), S_ISDIR(info.st_mode), qint64(info.st_size),
            QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc())};
}

APIError notAFile(bool folder = false)
{
    return APIError(folder ? Transfers::folderRefusal()
                           : QStringLiteral("Select a file in the file manager."));
}

APIError changed()
{
    return APIError(QStringLiteral("The source file changed. Select it again to create a new link."));
}

APIError invalidChunkSize()
{
    return APIError(QStringLiteral("The server returned an invalid chunk size."));
}

struct Digest
{
    QString hex;
    QString failure;
};

Digest sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {{}, file.errorString()};
    // OpenSSL uses the processor's SHA extensions, which Qt's own hash does not.
    const CryptoLibrary* crypto = CryptoLibrary::get();
    if (!crypto)
        return {{}, QStringLiteral("SHA-256 is not available.")};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(crypto->mdCtxNew(),
                                                                          crypto->mdCtxFree);
    if (!context || crypto->digestInit(context.get(), crypto->sha256(), nullptr) != 1)
        return {{}, QStringLiteral("SHA-256 is not available.")};
    QByteArray buffer(hashRead, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            return {{}, file.errorString()};
        if (count == 0)
            break;
        crypto->digestUpdate(context.get(), buffer.constData(), size_t(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto->digestFinal(context.get(), digest, &length);
    return {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()), {}};
}

ChunkedUpload::State stateOf(const Share& share)
{
    return {share.status, share.offset, share.size, share.chunkSize};
}

ChunkedUpload::Policy uploadPolicy()
{
    ChunkedUpload::Policy policy;
    policy.firstWait = std::chrono::milliseconds(400);
    policy.largestChunk = largestChunk;
    policy.invalidState = invalidChunkSize().description();
    policy.interrupted = QStringLiteral("The upload was interrupted.");
    return policy;
}

// The shared file, checked before every chunk so a changed file never makes a
// mixed upload. Reads use pread on one descriptor, safe from the engine's worker.
class FileSource : public ChunkedUpload::Source
{
public:
    explicit FileSource(const Transfer& transfer)
        : m_url(transfer.source), m_path(transfer.source.toLocalFile()), m_size(transfer.size),
          m_modified(transfer.modified), m_file(m_path)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileError::reading(m_file.errorString(), m_path);
    }

    void check() const override
    {
        const FileState state = examine(m_url);
        if (state.size != m_size || state.modified != m_modified)
            throw changed();
    }

    QByteArray read(qint64 offset, qint64 count) const override
    {
        QByteArray bytes(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got =
                ::pread(m_file.handle(), bytes.data() + done, size_t(count - done), offset + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError::reading(QString::fromLocal8Bit(std::strerror(errno)), m_path);
            if (got == 0)
                throw APIError(QStringLiteral("The source file is no longer accessible."));
            done += got;
        }
        return bytes;
    }

private:
    QUrl m_url;
    QString m_path;
    qint64 m_size;
    QDateTime m_modified;
    QFile m_file;
};

// Chunks go to the share; `current` is the service's latest full answer.
class ShareSink : public ChunkedUpload::Sink
{
public:
    ShareSink(ShareAPI api, QString id, QString token, Share current)
        : current(std::move(current)), m_api(std::move(api)), m_id(std::move(id)), m_token(std::move(token))
    {}

    QCoro::Task<ChunkedUpload::State> send(qint64 offset, QByteArray bytes, CancelToken* token) override
    {
        current = co_await m_api.chunk(m_id, m_token, offset, bytes, token);
        co_return stateOf(current);
    }

    std::optional<ChunkedUpload::State> conflict(const std::exception_ptr& failure) override
    {
        try {
            std::rethrow_exception(failure);
        } catch (const APIError& error) {
            if (error.status == 409 && error.share) {
                current = *error.share;
                return stateOf(current);
            }
        } catch (...) {
        }
        return std::nullopt;
    }

    Share current;

private:
    ShareAPI m_api;
    QString m_id;
    QString m_token;
};

// No answer, the service's own trouble, or another request still holding the upload:
// the same bytes may go through later.
bool isTransient(const std::exception_ptr& failure)
{
    if (Failures::isTransient(failure))
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.status == 409;
    } catch (...) {
    }
    return false;
}

} // namespace

QCoro::Task<QString> Transfers::hash(QUrl file)
{
    const QString path = file.toLocalFile();
    const Digest digest = co_await QtConcurrent::run(sha256, path);
    if (!digest.failure.isNull())
        throw FileError::reading(digest.failure, path);
    co_return digest.hex;
}

QString Transfers::folderRefusal()
{
    return QStringLiteral("Folders cannot be shared by link. Select a file.");
}

void Transfers::select(const QUrl& file)
{
    [](QPointer<Transfers> self, QUrl file) -> QCoro::Task<> {
        Alerts& alerts = self->m_alerts;
        try {
            co_await self->share(file);
        } catch (const Cancelled&) {
            // The store went away; nothing to tell.
        } catch (const Error& error) {
            if (self)
                alerts.show(error.description());
        }
    }(this, file);
}

QCoro::Task<QString> Transfers::share(const QUrl& file)
{
    QPointer<Transfers> self(this);
    const QUrl source = file;
    if (!source.isLocalFile())
        throw notAFile();
    const FileState state = examine(source);
    if (!state.regular)
        throw notAFile(state.folder);
    const QUrl server = Preferences::server();

    const std::optional<QString> reused = co_await reuse(source, server, state.size, state.modified);
    if (!self)
        throw Cancelled();
    if (reused)
        co_return *reused;

    const Share share =
        co_await ShareAPI(server).reserve(ServiceFileName::from(source.fileName()), state.size);
    if (!self)
        throw Cancelled();
    if (!share.writeToken)
        throw APIError(QStringLiteral("The server did not return a complete share."));

    copy(share.url);

    Transfer transfer;
    transfer.id = share.id;
    transfer.url = share.url;
    transfer.source = source;
    transfer.server = server;
    transfer.token = *share.writeToken;
    transfer.size = share.size;
    transfer.modified = state.modified;
    transfer.createdAt = share.createdAt.value_or(QDateTime::currentDateTimeUtc());
    transfer.offset = share.offset;
    transfer.status = share.status;
    transfer.expiry = share.expiry;
    QList<Transfer> recent = m_recent;
    recent.prepend(transfer);
    setRecent(std::move(recent));
    emit transferChanged(share.id);

    const bool running = share.status != ready;
    if (running) {
        QSet<QString> active = m_active;
        active.insert(share.id);
        setActive(std::move(active));
    }
    persist();
    remember(source, state.modified, share.id);
    // No byte goes before the token is kept: an upload cut short by a kill can then
    // always be retried or cancelled.
    co_await storeToken(transfer);
    if (!self)
        throw Cancelled();
    if (running && m_active.contains(share.id))
        start(share.id, share);
    co_return share.id;
}

QCoro::Task<std::optional<QString>> Transfers::reuse(QUrl source, QUrl server, qint64 size,
                                                     QDateTime modified)
{
    const std::optional<SameFile> same = co_await findSameFile(source, server, size);
    if (!same || !co_await confirmOnService(same->id, server))
        co_return std::nullopt;
    co_return bringToFront(same->id, source, modified, same->digest);
}

QCoro::Task<std::optional<Transfers::SameFile>> Transfers::findSameFile(QUrl source, QUrl server, qint64 size)
{
    QPointer<Transfers> self(this);
    QList<Transfer> candidates;
    for (const Transfer& transfer : std::as_const(m_recent)) {
        if (transfer.server == server && transfer.size == size &&
            transfer.source.fileName() == source.fileName())
            candidates.append(transfer);
    }
    if (candidates.isEmpty())
        co_return std::nullopt;

    const QString digest = co_await hash(source);
    if (!self)
        throw Cancelled();
    for (const Transfer& candidate : std::as_const(candidates)) {
        if (co_await holds(candidate, digest))
            co_return SameFile{candidate.id, digest};
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Transfers::holds(Transfer candidate, QString digest)
{
    if (candidate.hash)
        co_return *candidate.hash == digest;
    FileState state;
    try {
        state = examine(candidate.source);
    } catch (const Error&) {
        co_return false;
    }
    if (state.modified != candidate.modified)
        co_return false;
    QPointer<Transfers> self(this);
    QString own;
    try {
        own = co_await hash(candidate.source);
    } catch (const Error&) {
        if (!self)
            throw Cancelled();
        co_return false;
    }
    if (!self)
        throw Cancelled();
    // Kept for later selections; saved with the next change.
    if (const qsizetype index = indexOf(candidate.id); index >= 0)
        m_recent[index].hash = own;
    co_return own == digest;
}

QCoro::Task<bool> Transfers::confirmOnService(QString id, QUrl server)
{
    // A running upload's share is there: the upload itself would say otherwise.
    if (m_active.contains(id))
        co_return true;
    QPointer<Transfers> self(this);
    std::optional<Share> share;
    try {
        share = co_await ShareAPI(server).fetch(id);
    } catch (const APIError& error) {
        if (error.status != 404)
            throw;
    }
    if (!self)
        throw Cancelled();
    if (!share) {
        // The service no longer has it: forget it and share the file anew.
        for (const Transfer& transfer : forget(id))
            forgetToken(transfer);
        co_return false;
    }
    syncExpiry(id, *share);
    if (share->status != ready)
        update(id, share, std::nullopt);
    co_return true;
}

std::optional<QString> Transfers::bringToFront(const QString& id, const QUrl& source,
                                               const QDateTime& modified, const QString& digest)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    QList<Transfer> recent = m_recent;
    Transfer transfer = recent.takeAt(index);
    transfer.source = source;
    transfer.modified = modified;
    transfer.hash = digest;
    recent.prepend(transfer);
    setRecent(std::move(recent));
    emit transferChanged(id);
    persist();
    copy(transfer.url);
    if (transfer.status != ready)
        retry(id);
    return id;
}

void Transfers::retry(const QString& id)
{
    if (m_active.contains(id))
        return;
    QSet<QString> active = m_active;
    active.insert(id);
    setActive(std::move(active));
    start(id, std::nullopt);
}

void Transfers::start(const QString& id, const std::optional<Share>& initial)
{
    const UploadHandle handle = std::make_shared<CancelToken>();
    QHash<QString, UploadHandle> uploads = m_uploads;
    uploads.insert(id, handle);
    setUploads(std::move(uploads));
    upload(id, initial, handle);
}

QCoro::Task<> Transfers::upload(QString id, std::optional<Share> initial, UploadHandle handle)
{
    QPointer<Transfers> self(this);
    CancelToken* const token = handle.get();
    const auto finish = [&] {
        // Only this task's own entries: a later upload of the same id keeps its own.
        if (!self || m_uploads.value(id) != handle)
            return;
        QHash<QString, UploadHandle> uploads = m_uploads;
        uploads.remove(id);
        QSet<QString> active = m_active;
        active.remove(id);
        setUploads(std::move(uploads));
        setActive(std::move(active));
    };

    if (indexOf(id) < 0)
        co_return finish();
    Transfer t = m_recent[indexOf(id)];
    const ShareAPI api(t.server);

    std::exception_ptr failure;
    try {
        if (t.token.isEmpty()) {
            t.token = co_await tokenOf(id);
            if (!self || token->isCancelled())
                co_return finish();
        }
        Share share;
        if (initial) {
            share = *initial;
        } else {
            share = co_await api.retryUpload(id, t.token, token);
            if (!self)
                co_return;
        }
        update(id, share, std::nullopt);

        if (share.status != ready) {
            ShareSink sink(api, id, t.token, share);
            const auto progress = [&](const ChunkedUpload::State& state, ChunkedUpload::Step step) {
                if (!self)
                    throw Cancelled();
                // Progress is saved while the next chunk travels; the end at once.
                const bool soon = step == ChunkedUpload::Step::Accepted && state.status == pending;
                update(id, sink.current, std::nullopt, soon ? Save::Soon : Save::Now);
            };
            co_await ChunkedUpload::run(stateOf(share), std::make_shared<const FileSource>(t), sink,
                                        uploadPolicy(), token, progress);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure && !token->isCancelled()) {
        update(id, std::nullopt, Failures::describe(failure, QStringLiteral("The upload failed.")));
        emit uploadFailed(id, isTransient(failure));
        // Without its token the service would not take the report either.
        if (!t.token.isEmpty())
            co_await api.failure(id, t.token);
        if (!self)
            co_return;
    }
    finish();
}

namespace {

// Deletes the unfinished share so its link page stops promising the file. A service that
// cannot delete it (an older one, or no answer in time) is at least told that it failed.
QCoro::Task<> withdraw(ShareAPI api, QString id, QString token)
{
    CancelToken deadline;
    QTimer::singleShot(std::chrono::seconds(10), &deadline, &CancelToken::cancel);
    bool withdrawn = false;
    try {
        co_await api.remove(id, token, &deadline);
        withdrawn = true;
    } catch (...) {
    }
    if (!withdrawn)
        co_await api.failure(id, token);
}

} // namespace

void Transfers::cancel(const QString& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || m_recent[index].status == ready)
        return;
    const Transfer removed = m_recent[index];
    forget(id);
    reportCancel(removed);
}

QCoro::Task<> Transfers::reportCancel(Transfer removed)
{
    QPointer<Transfers> self(this);
    CredentialStore& credentials = m_credentials;
    const QString service = QString::fromLatin1(tokenService);
    const QString key = tokenKey(removed.server, removed.id);
    QString token = removed.token;
    try {
        // Removed before its token came from the keyring: fetch it there once.
        if (token.isEmpty()) {
            const std::optional<QString> found = co_await credentials.read(service, key);
            token = found.value_or(QString());
        }
        co_await credentials.remove(service, key);
    } catch (const Error& error) {
        qCCritical(lcFinder, "Transfer history unavailable: %s", qUtf8Printable(error.description()));
    }
    if (!token.isEmpty())
        co_await withdraw(ShareAPI(removed.server), removed.id, token);
    if (self)
        emit self->cancelReported(removed.id);
}

QCoro::Task<> Transfers::remember(QUrl file, QDateTime modified, QString id)
{
    QPointer<Transfers> self(this);
    QString digest;
    try {
        digest = co_await hash(file);
    } catch (const Error&) {
        co_return;
    }
    if (!self)
        co_return;
    const qsizetype index = indexOf(id);
    if (index < 0 || m_recent[index].modified != modified)
        co_return;
    m_recent[index].hash = digest;
    emit recentChanged();
    emit transferChanged(id);
    persist();
}
