#pragma once

#include "core/Error.h"
#include "core/Share.h"
#include "core/Transfer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Alerts;
class Banner;
class CancelToken;
class CredentialStore;
class Pasteboard;
class ShareAPI;

// The upload history and the running uploads. Main thread only. Every change to a
// record is saved at once to the history file; write tokens live in the credential
// store, never in the file. A loaded record's token is read from the store only when
// an operation needs it (retry, cancel, custom name, delete), so `Transfer::token` is empty
// until then; a token missing there fails that operation with missingToken().
class Transfers : public QObject
{
    Q_OBJECT
public:
    // A running upload: raising the token stops it.
    using UploadHandle = std::shared_ptr<CancelToken>;

    // Loads the history at `archive`; an unreadable or undecodable file gives an empty
    // history. Records of another service origin are dropped. The collaborators must
    // outlive the store.
    Transfers(QString archive, Pasteboard& pasteboard, CredentialStore& credentials, Alerts& alerts,
              Banner& banner, QObject* parent = nullptr);
    ~Transfers() override;

    // Newest first.
    const QList<Transfer>& recent() const { return m_recent; }
    // Ids of the uploads running now.
    const QSet<QString>& active() const { return m_active; }
    const QHash<QString, UploadHandle>& uploads() const { return m_uploads; }
    QString archive() const { return m_archive; }

    // True once the start-up work on the credential store is done: tokens still in an
    // older history file moved there, those of records of another service removed.
    bool isLoaded() const { return m_loaded; }
    // True while a write token is being dropped from the credential store; tokensSaved
    // follows once the last of them ended. A process that exits before then leaves the
    // token behind.
    bool isSavingTokens() const { return m_tokenJobs > 0; }

    // Puts the link on the clipboard and confirms it with a notice; an alert when the
    // clipboard refuses it.
    void copy(const QUrl& url);
    // Pins or unpins the first record with `id` and saves; nothing for an unknown id.
    void togglePin(const QString& id);

    // Shares a local file in the background: an unchanged file shared before (and still
    // on the service) gets its link again; otherwise a new share is reserved, its link
    // copied before any byte is sent, and the file uploaded in chunks. A failure before
    // the link is copied is shown as an alert; later ones are stored on the record.
    void select(const QUrl& file);
    // The same as select for callers that report failures themselves (the command
    // line): returns the id of the record whose link was copied, or throws the Error
    // select would show. The upload then runs on in the store; follow it with
    // transferChanged and activeChanged (the id leaves `active` when it ends, with
    // status "ready" on success and `error` set on failure).
    QCoro::Task<QString> share(const QUrl& file);
    // Why share refuses a folder, for callers that check before handing it over.
    static QString folderRefusal();
    // Resumes an interrupted upload from the offset the service holds; nothing when it
    // is running already.
    void retry(const QString& id);
    // Stops and forgets an upload that is not complete, and withdraws it from the service
    // (or, when it cannot be deleted there, reports it failed).
    void cancel(const QString& id);

    // Sets (or, for a blank name, removes) the share's custom name and copies the
    // custom link the service built. Throws the service's error, leaving the record
    // unchanged; nothing for an unknown id.
    QCoro::Task<> alias(const QString& id, const QString& name);
    // Revokes the share on the service with its write token, so its links and file are gone
    // for everyone, then stops its upload if one runs and forgets the record and its token.
    // A share the service no longer has is forgotten as well. Throws the service's error,
    // leaving the record; nothing for an unknown id.
    QCoro::Task<> deleteShare(const QString& id);
    // Takes the alias fields of the service's answer into the first record with `id`;
    // saves only when they changed.
    void syncAlias(const QString& id, const Share& share);

    // Lets the link expire `after` from now (nothing: never), with the write token, and keeps
    // what the service answered. Throws expiryUnsupported() without asking when the service has
    // not said it takes expiries, else the service's error (a refusal says why), leaving the
    // record; nothing for an unknown id.
    QCoro::Task<> setExpiry(const QString& id, std::optional<std::chrono::seconds> after);
    // Lets the link allow `maxDownloads` complete downloads (nothing: any number); asks and
    // keeps the answer like setExpiry, and services that take expiries take this too.
    QCoro::Task<> setDownloadLimit(const QString& id, std::optional<qint64> maxDownloads);
    // setExpiry and setDownloadLimit for the menu, which shows a failure as an alert.
    void chooseExpiry(const QString& id, std::optional<std::chrono::seconds> after);
    void chooseDownloadLimit(const QString& id, std::optional<qint64> maxDownloads);
    // Takes whether the service offers expiry, when the link expires and its download limit,
    // from a read of the share (whose answer carries them) into the first record with `id`;
    // saves only when they changed. An expiry that changed elsewhere forgets the lifetime
    // chosen here.
    void syncExpiry(const QString& id, const Share& share);
    static Error expiryUnsupported();

    // SHA-256 of the file as 64 lower-case hex digits, read 1 MiB at a time off the
    // main thread. Throws FileError.
    static QCoro::Task<QString> hash(QUrl file);

    // Credential-store entries of the write tokens: service tokenService, key
    // "<service origin>/<percent-encoded share id>" (e.g. "https://share.velloq.app/a%20b"),
    // one entry per record, removed with it.
    static constexpr char tokenService[] = "app.velloq.Velloq.ShareToken";
    static QString tokenKey(const QUrl& server, const QString& id);
    // What an operation that needs a record's write token fails with when the credential
    // store has none for it.
    static Error missingToken();

signals:
    void recentChanged();
    void activeChanged();
    void uploadsChanged();
    void loaded();
    void tokensSaved();
    // A record's progress, failure or fields changed.
    void transferChanged(const QString& id);
    // The service was told (or could not be reached to be told) that the cancelled
    // upload `id` will not finish.
    void cancelReported(const QString& id);
    // The upload `id` ended with a failure (its `error` is set), before it leaves `active`.
    // `transient`: the network or the service failed (no answer, a 5xx, a conflict), so the
    // same upload may go through later; otherwise the file or the share will not.
    void uploadFailed(const QString& id, bool transient);

protected:
    // Saves `recent` to the history file; false (and logged) when that failed.
    bool persist();
    // Coalesces saves into one on the next turn of the event loop, so that an
    // upload's next chunk leaves before the history is written.
    void persistSoon();
    // The service's answer and/or a failure for the first record with `id`, then saved.
    // A present share with no error clears an earlier error.
    enum class Save
    {
        Now,
        Soon
    };
    void update(const QString& id, const std::optional<Share>& share, const std::optional<QString>& error,
                Save save = Save::Now);

    // Each notifies only when the value really changes.
    void setRecent(QList<Transfer> recent);
    void setActive(QSet<QString> active);
    void setUploads(QHash<QString, UploadHandle> uploads);

    // Keeps / drops (in the background) the record's write token in the credential
    // store; failures are logged and the token stays in memory.
    QCoro::Task<> storeToken(const Transfer& transfer);
    void forgetToken(const Transfer& transfer);
    void trackToken(QCoro::Task<> job);

    // The first record with `id`, or -1.
    qsizetype indexOf(const QString& id) const;

    Pasteboard& m_pasteboard;
    CredentialStore& m_credentials;
    Alerts& m_alerts;
    Banner& m_banner;

    // The write token of the first record with `id`: the one in memory, else the one in
    // the credential store, then kept in memory. Throws the store's CredentialStoreError,
    // missingToken() when it has none, and Cancelled when this store went away meanwhile
    // or has no such record.
    QCoro::Task<QString> tokenOf(QString id);

private:
    QCoro::Task<> settleTokens(QList<Transfer> dropped);

    // One request changing the owner's limits: (api, id, write token) -> the service's answer.
    using LimitChange = std::function<QCoro::Task<Share>(const ShareAPI&, const QString&, const QString&)>;
    // Runs `change` with the record's service and write token: its answer, nothing for an
    // unknown id. Throws like setExpiry.
    QCoro::Task<std::optional<Share>> changeLimits(const QString& id, LimitChange change);
    // Takes the limits in `share`, and the lifetime `chosen` here, into the record.
    void keepLimits(const QString& id, const Share& share, std::optional<qint64> chosen);
    void alertOnFailure(QCoro::Task<> change);

    // The id of an earlier share of the same file whose link was copied again, or nothing.
    QCoro::Task<std::optional<QString>> reuse(QUrl source, QUrl server, qint64 size, QDateTime modified);
    // The steps of reuse; each throws Cancelled when the store went away meanwhile.
    struct SameFile
    {
        QString id;
        // The file's content, as hash() gives it.
        QString digest;
    };
    // The first earlier share on `server` of a file with the name and size of `source` and
    // the same content.
    QCoro::Task<std::optional<SameFile>> findSameFile(QUrl source, QUrl server, qint64 size);
    // Whether `candidate`'s file has `digest`: by the digest kept with the record, else by
    // hashing its file when unchanged since it was shared (the digest then kept).
    QCoro::Task<bool> holds(Transfer candidate, QString digest);
    // Whether the service still has the share; one it no longer has is forgotten here.
    QCoro::Task<bool> confirmOnService(QString id, QUrl server);
    // Puts the record first, with the file as selected now, copies its link again and
    // resumes its upload if unfinished; its id, or nothing when the record is gone.
    std::optional<QString> bringToFront(const QString& id, const QUrl& source, const QDateTime& modified,
                                        const QString& digest);
    // Drops every record with `id` and stops its upload; returns the records dropped,
    // whose tokens the caller settles.
    QList<Transfer> forget(const QString& id);
    void start(const QString& id, const std::optional<Share>& initial);
    QCoro::Task<> upload(QString id, std::optional<Share> initial, UploadHandle handle);
    QCoro::Task<> remember(QUrl file, QDateTime modified, QString id);
    QCoro::Task<> reportCancel(Transfer removed);

    QString m_archive;
    bool m_persistPending = false;
    QList<Transfer> m_recent;
    QSet<QString> m_active;
    QHash<QString, UploadHandle> m_uploads;
    bool m_loaded = false;
    int m_tokenJobs = 0;
};
