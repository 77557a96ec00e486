#include "Transfers.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/JsonFile.h"
#include "core/Log.h"
#include "platform/Alerts.h"
#include "platform/Banner.h"
#include "platform/CredentialStore.h"
#include "platform/Pasteboard.h"
#include "services/Preferences.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace {

void logUnavailable(const QString& description)
{
    qCCritical(lcFinder, "Transfer history unavailable: %s", qUtf8Printable(description));
}

QCoro::Task<> writeToken(CredentialStore& credentials, QString key, QString token)
{
    try {
        co_await credentials.write(QString::fromLatin1(Transfers::tokenService), key, token);
    } catch (const Error& error) {
        logUnavailable(error.description());
    }
}

QCoro::Task<> removeToken(CredentialStore& credentials, QString key)
{
    try {
        co_await credentials.remove(QString::fromLatin1(Transfers::tokenService), key);
    } catch (const Error& error) {
        logUnavailable(error.description());
    }
}

} // namespace

Transfers::Transfers(QString archive, Pasteboard& pasteboard, CredentialStore& credentials, Alerts& alerts,
                     Banner& banner, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_credentials(credentials), m_alerts(alerts),
      m_banner(banner), m_archive(std::move(archive))
{
    std::optional<QList<Transfer>> decoded;
    try {
        decoded = Transfer::decodeList(JsonFile::read(m_archive));
    } catch (const Error&) {
        // No history yet, or one we cannot read: start empty, silently.
    }
    QList<Transfer> kept;
    QList<Transfer> dropped;
    for (Transfer& transfer : decoded.value_or(QList<Transfer>{}))
        (Preferences::isCurrent(transfer.server) ? kept : dropped).append(std::move(transfer));
    setRecent(std::move(kept));
    settleTokens(std::move(dropped));
}

Transfers::~Transfers()
{
    if (m_persistPending)
        persist();
    // Running tasks hold these tokens; wake them once the store is fully gone, so
    // that they find it gone instead of resuming inside this destructor.
    for (const UploadHandle& handle : std::as_const(m_uploads))
        QMetaObject::invokeMethod(handle.get(), &CancelToken::cancel, Qt::QueuedConnection);
}

QString Transfers::tokenKey(const QUrl& server, const QString& id)
{
    const QString origin = server.adjusted(QUrl::StripTrailingSlash).toString(QUrl::FullyEncoded);
    return origin + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<> Transfers::settleTokens(QList<Transfer> dropped)
{
    QPointer<Transfers> self(this);
    CredentialStore& credentials = m_credentials;
    const QString service = QString::fromLatin1(tokenService);

    for (const Transfer& transfer : std::as_const(dropped)) {
        try {
            co_await credentials.remove(service, tokenKey(transfer.server, transfer.id));
        } catch (const Error& error) {
            logUnavailable(error.description());
        }
        if (!self)
            co_return;
    }

    // Tokens still in the file come from older versions: move them to the credential
    // store, and rewrite the file without them only once they are safely there, so a
    // failing keyring never loses a token. They stay in memory meanwhile.
    bool migrating = false;
    bool migrated = true;
    const QList<Transfer> records = m_recent;
    for (const Transfer& record : records) {
        if (record.token.isEmpty())
            continue;
        migrating = true;
        try {
            co_await credentials.write(service, tokenKey(record.server, record.id), record.token);
        } catch (const Error& error) {
            migrated = false;
            logUnavailable(error.description());
        }
        if (!self)
            co_return;
    }
    if (migrating && migrated)
        persist();
    m_loaded = true;
    emit loaded();
}

QCoro::Task<QString> Transfers::tokenOf(QString id)
{
    QPointer<Transfers> self(this);
    const qsizetype index = indexOf(id);
    if (index < 0)
        throw Cancelled();
    // A copy: QCoro moves from whatever lvalue co_return is given, which would empty the
    // record's token and leave the next operation without it where no keyring holds it.
    if (!m_recent[index].token.isEmpty())
        co_return QString(m_recent[index].token);
    const QUrl server = m_recent[index].server;
    const std::optional<QString> found =
        co_await m_credentials.read(QString::fromLatin1(tokenService), tokenKey(server, id));
    if (!self)
        throw Cancelled();
    if (!found || found->isEmpty())
        throw missingToken();
    // The history may have changed meanwhile: give the token to the same record only.
    for (Transfer& transfer : m_recent) {
        if (transfer.id == id && transfer.server == server && transfer.token.isEmpty())
            transfer.token = *found;
    }
    co_return *found;
}

Error Transfers::missingToken()
{
    return Error(QStringLiteral("The key to change this share is missing from the keyring."));
}

bool Transfers::persist()
{
    m_persistPending = false;
    try {
        JsonFile::write(m_archive, Transfer::encodeList(m_recent));
        return true;
    } catch (const Error& error) {
        logUnavailable(error.description());
        return false;
    }
}

void Transfers::persistSoon()
{
    if (m_persistPending)
        return;
    m_persistPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_persistPending)
            persist();
    });
}

void Transfers::copy(const QUrl& url)
{
    if (!m_pasteboard.setString(url.toString(QUrl::FullyEncoded))) {
        m_alerts.show(QStringLiteral("Could not copy the link."));
        return;
    }
    qCInfo(lcFinder, "Share link copied");
    m_banner.show(QStringLiteral("Link copied"), QStringLiteral("You can now paste the link."),
                  QStringLiteral("checkmark.circle.fill"));
}

void Transfers::togglePin(const QString& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Transfer& transfer = m_recent[index];
    transfer.pinned = transfer.isPinned() ? std::nullopt : std::optional<bool>(true);
    emit recentChanged();
    emit transferChanged(id);
    persist();
}

void Transfers::update(const QString& id, const std::optional<Share>& share,
                       const std::optional<QString>& error, Save save)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Transfer& transfer = m_recent[index];
    if (share) {
        transfer.offset = share->offset;
        transfer.status = share->status;
    }
    transfer.error = error;
    emit recentChanged();
    emit transferChanged(id);
    if (save == Save::Soon)
        persistSoon();
    else
        persist();
}

qsizetype Transfers::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_recent.size(); ++i) {
        if (m_recent[i].id == id)
            return i;
    }
    return -1;
}

void Transfers::setRecent(QList<Transfer> recent)
{
    if (recent == m_recent)
        return;
    m_recent = std::move(recent);
    emit recentChanged();
}

void Transfers::setActive(QSet<QString> active)
{
    if (active == m_active)
        return;
    m_active = std::move(active);
    emit activeChanged();
}

void Transfers::setUploads(QHash<QString, UploadHandle> uploads)
{
    if (uploads == m_uploads)
        return;
    m_uploads = std::move(uploads);
    emit uploadsChanged();
}

QList<Transfer> Transfers::forget(const QString& id)
{
    if (const UploadHandle handle = m_uploads.value(id))
        handle->cancel();
    QHash<QString, UploadHandle> uploads = m_uploads;
    uploads.remove(id);
    setUploads(std::move(uploads));
    QSet<QString> active = m_active;
    active.remove(id);
    setActive(std::move(active));
    QList<Transfer> kept;
    QList<Transfer> dropped;
    for (const Transfer& transfer : std::as_const(m_recent))
        (transfer.id == id ? dropped : kept).append(transfer);
    setRecent(std::move(kept));
    emit transferChanged(id);
    persist();
    return dropped;
}

QCoro::Task<> Transfers::storeToken(const Transfer& transfer)
{
    return writeToken(m_credentials, tokenKey(transfer.server, transfer.id), transfer.token);
}

void Transfers::forgetToken(const Transfer& transfer)
{
    trackToken(removeToken(m_credentials, tokenKey(transfer.server, transfer.id)));
}

void Transfers::trackToken(QCoro::Task<> job)
{
    ++m_tokenJobs;
    QCoro::connect(std::move(job), this, [this] {
        if (--m_tokenJobs == 0)
            emit tokensSaved();
    });
}
