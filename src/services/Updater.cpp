/*
 * Checks a signed feed for a newer version, downloads the program, and swaps it in for the running
 * file on request. The timer loop from start() and the user's checkForUpdates() share checkBody(),
 * with m_checking keeping them from overlapping. A download passes the signature, size and SHA-256
 * checks before stage() records it in m_staged, and install() repeats the size and hash checks on
 * the bytes it writes. The coroutines hold a QPointer, copies of the setup and a shared stop
 * token, so they can outlive the updater; after each wait they must test the pointer before using
 * it.
 */
#include "services/Updater.h"

#include "core/BuildInfo.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Log.h"
#include "core/LoopbackHost.h"
#include "core/UpdateFeed.h"
#include "services/BodyTooLarge.h"
#include "services/Clock.h"
#include "services/Ed25519.h"
#include "services/HttpClient.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr char checksKey[] = "automaticallyChecksForUpdates";
constexpr char downloadsKey[] = "automaticallyDownloadsUpdates";

QSettings userSettings()
{
    return QSettings(u"Velloq"_s, u"Velloq"_s);
}

// The largest feed read: it holds a manifest, a signature and an address.
constexpr qint64 feedLimit = 64 * 1024;

// What is wrong with the artefact's bytes, if anything. Off the main thread: artefacts are
// tens of megabytes.
std::optional<QString> verifyFile(const QString& path, const UpdateManifest& manifest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"The download of Velloq %1 cannot be read: %2."_s.arg(manifest.version, file.errorString());
    // Compared before hashing, so a truncated file is reported by its size without being read.
    if (file.size() != manifest.size)
        return u"The download of Velloq %1 has %2 bytes instead of %3."_s.arg(manifest.version)
            .arg(file.size())
            .arg(manifest.size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() returns false on a read error, which is reported as a mismatch too.
    if (!hash.addData(&file) || hash.result() != manifest.sha256)
        return u"The download of Velloq %1 does not match its SHA-256."_s.arg(manifest.version);
    return std::nullopt;
}

// The running program's file, resolved; empty when the system does not say.
QString runningExecutable()
{
    // The link is resolved to the real file, so programFile() can compare it with other canonical
    // paths.
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
}

} // namespace

Updater::Setup Updater::builtIn()
{
    Setup setup;
    setup.feed = QUrl(QString::fromLatin1(BuildInfo::updateFeed), QUrl::StrictMode);
    setup.publicKey = QByteArray::fromBase64(QByteArray(BuildInfo::updateKey));
    setup.program = programFile(qEnvironmentVariable("APPIMAGE"), qEnvironmentVariable("APPDIR"),
                                runningExecutable(), QCoreApplication::applicationFilePath());
    setup.cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/Velloq/updates"_s;
    setup.version = QCoreApplication::applicationVersion();
    return setup;
}

// Picks the file an update will replace. With APPIMAGE=/home/me/V.AppImage, APPDIR=/tmp/mnt and
// the executable /tmp/mnt/usr/bin/v, the result is the image, not the file inside the mount. With
// the executable /usr/bin/v, the variables belong to another program and the fallback is returned.
QString Updater::programFile(const QString& appImage, const QString& appDir, const QString& executable,
                             const QString& fallback)
{
    if (appImage.isEmpty() || executable.isEmpty())
        return fallback;
    const QFileInfo image(appImage);
    if (!image.isAbsolute() || !image.isFile())
        return fallback;
    const QString imagePath = image.canonicalFilePath();
    if (imagePath == executable)
        return imagePath;
    // An AppImage runs from its mount point (APPDIR), where our executable then lies. An
    // APPIMAGE inherited from another AppImage names a program that is not ours.
    const QString mount = appDir.isEmpty() ? QString() : QFileInfo(appDir).canonicalFilePath();
    // The added slash keeps a mount at /tmp/mnt from claiming an executable under /tmp/mnt2.
    if (mount.isEmpty() || mount == u"/"_s || !executable.startsWith(mount + u'/'))
        return fallback;
    return imagePath;
}

// Accepts https on any host and http only on a loopback host. Both the feed address and the
// download address named in the feed go through it.
bool Updater::isSafeUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == "https"_L1)
        return true;
    if (url.scheme() != "http"_L1)
        return false;
    return isLoopbackHost(url.host());
}

// Only the first problem found is reported. On success `why` is still written, with an empty text.
bool Updater::usable(const Setup& setup, QString* why)
{
    QString reason;
    if (!isSafeUrl(setup.feed))
        reason = u"the feed must be an https address"_s;
    else if (setup.publicKey.size() != 32)
        reason = u"the build carries no Ed25519 public key"_s;
    else if (setup.program.isEmpty() || setup.cache.isEmpty())
        reason = u"there is no program file or cache folder"_s;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

Updater::Updater(Setup setup, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_stop(std::make_shared<CancelToken>())
{
    // Registered so that a Result can travel through queued signal connections.
    qRegisterMetaType<Updater::Result>();
}

Updater::~Updater()
{
    // Ends the sleeps and transfers still running for this updater. Their coroutines own a share
    // of the token, so it stays valid after this object is gone.
    m_stop->cancel();
}

bool Updater::automaticallyChecksForUpdates() const
{
    return userSettings().value(QLatin1String(checksKey), false).toBool();
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    userSettings().setValue(QLatin1String(checksKey), on);
}

bool Updater::automaticallyDownloadsUpdates() const
{
    return userSettings().value(QLatin1String(downloadsKey), false).toBool();
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    userSettings().setValue(QLatin1String(downloadsKey), on);
}

QString Updater::folder() const
{
    return m_setup.cache;
}

void Updater::start()
{
    // Whatever an earlier run left is either unverified or was never installed.
    QDir cache(folder());
    // The pattern covers staged files as well as partial ones ending in ".download".
    for (const QString& name : cache.entryList({u"Velloq-*"_s}, QDir::Files | QDir::Hidden))
        cache.remove(name);
    schedule(QPointer(this), m_stop);
}

QCoro::Task<> Updater::schedule(QPointer<Updater> self, std::shared_ptr<CancelToken> token)
{
    // Cancellation during a sleep leaves the loop through the empty handler below, without a log
    // entry.
    try {
        co_await Clock::system().sleep(firstCheck, token.get());
        while (self) {
            // The setting is read anew each round, so switching it on takes effect without a
            // restart. A round that is skipped waits a full interval before the next try.
            if (self->automaticallyChecksForUpdates() && !self->m_checking) {
                const Result result = co_await self->check(self->automaticallyDownloadsUpdates());
                // A Staged result needs nothing here, as stage() has already announced it. A
                // failure is logged only while no update is staged.
                if (result.outcome == Outcome::Available) {
                    qCInfo(lcUpdates, "Velloq %s is available", qUtf8Printable(result.version));
                    if (self)
                        emit self->available(result.version);
                } else if (result.outcome == Outcome::Failed && self && !self->m_stagedVersion)
                    qCWarning(lcUpdates, "Update check failed: %s", qUtf8Printable(result.error));
            }
            co_await Clock::system().sleep(checkInterval, token.get());
        }
    } catch (const Cancelled&) {
    }
}

void Updater::checkForUpdates()
{
    // A request made during a running check is dropped without a signal; the running check is not
    // repeated.
    if (m_checking)
        return;
    userCheck(QPointer(this));
}

QCoro::Task<> Updater::userCheck(QPointer<Updater> self)
{
    // The task runs at once up to its first wait, so the updater is still alive here.
    emit self->checkStarted();
    const Result result = co_await self->check(true);
    if (self)
        emit self->checkEnded(result);
}

QCoro::Task<Updater::Result> Updater::check(bool download)
{
    // Set before the coroutine starts, so that no second check can slip in; Idle in checkBody()
    // clears it again.
    m_checking = true;
    return checkBody(QPointer(this), m_setup, download, m_stagedVersion, m_stop);
}

QCoro::Task<Updater::Result> Updater::checkBody(QPointer<Updater> self, Setup setup, bool download,
                                                std::optional<QString> staged,
                                                std::shared_ptr<CancelToken> token)
{
    // Clears the flag on every way out, whether by co_return or by exception; otherwise one failed
    // check would block all later ones. If the updater is gone, there is nothing to clear.
    struct Idle
    {
        QPointer<Updater> updater;
        ~Idle()
        {
            if (updater)
                updater->m_checking = false;
        }
    } idle{self};

    UpdateFeed feed;
    UpdateManifest manifest;
    try {
        HttpRequest request;
        request.url = setup.feed;
        request.headers = {{"Accept", "application/json"}};
        request.timeout = 30s;
        request.maxBody = feedLimit;
        const HttpResponse answer = co_await HttpClient::send(request, token.get());
        // HttpClient returns error statuses as ordinary answers, so they have to be refused here.
        if (answer.status != 200)
            throw Error(u"The update feed answered with HTTP status %1."_s.arg(answer.status));
        const auto decoded = UpdateFeed::decode(answer.body);
        if (!decoded)
            throw Error(u"The update feed cannot be read."_s);
        // Nothing of the feed is used before its signature holds.
        if (!Ed25519::verify(setup.publicKey, decoded->manifest, decoded->signature))
            throw Error(u"The update feed is not signed with Velloq’s key."_s);
        const auto parsed = UpdateManifest::parse(decoded->manifest);
        if (!parsed)
            throw Error(u"The update feed’s manifest cannot be read."_s);
        // The address lies outside the signed manifest and therefore gets its own check. The bytes
        // it delivers are later held to the signed size and hash.
        if (!isSafeUrl(decoded->url))
            throw Error(u"The update feed names a download that is not on https."_s);
        feed = *decoded;
        manifest = *parsed;
    } catch (const Error& error) {
        co_return Result{Outcome::Failed, {}, error.description()};
    }

    // The signed version: a feed cannot offer an older build as a newer one.
    if (!(manifest.number() > QVersionNumber::fromString(setup.version)))
        co_return Result{Outcome::UpToDate, setup.version, {}};
    // When nothing is staged, the empty optional equals no version and the check goes on. A match
    // avoids downloading the same version again.
    if (staged == manifest.version)
        co_return Result{Outcome::Staged, manifest.version, {}};
    // Only the timer loop can ask for this, when automatic downloads are off.
    if (!download)
        co_return Result{Outcome::Available, manifest.version, {}};

    QDir().mkpath(setup.cache);
    // Version 1.4.0 is fetched as Velloq-1.4.0.download and renamed to Velloq-1.4.0 by stage(), so
    // an unverified file never bears the staged name.
    const QString partial = setup.cache + u"/Velloq-"_s + manifest.version + u".download"_s;
    // Every kind of failure is collected here, so that the partial file is removed in one place.
    std::optional<QString> problem;
    try {
        HttpRequest request;
        request.url = feed.url;
        request.timeout = 60s;
        // A slow download may take as long as it needs, provided no pause reaches 60 seconds.
        request.idleTimeout = true;
        // Stops an oversized body during the transfer; one that is too short is caught by
        // verifyFile().
        request.maxBody = manifest.size;
        const HttpResponse answer = co_await HttpClient::download(request, partial, token.get());
        // An error page has been written to the partial file as well, so setting a problem also
        // gets it deleted.
        if (answer.status != 200)
            problem = u"The download of Velloq %1 answered with HTTP status %2."_s.arg(manifest.version)
                          .arg(answer.status);
    } catch (const Cancelled&) {
        problem = Cancelled().description();
    } catch (const BodyTooLarge&) {
        problem =
            u"The download of Velloq %1 is larger than the %2 bytes signed for it."_s.arg(manifest.version)
                .arg(manifest.size);
    } catch (const Error& error) {
        problem = error.description();
    }
    // Hashing runs on a pool thread with its own copies of the arguments. A failed transfer skips
    // it.
    if (!problem)
        problem = co_await QtConcurrent::run(verifyFile, partial, manifest);
    // The updater may have been destroyed during the waits. The file is removed even then, and
    // without another problem the result carries the cancellation text.
    if (problem || !self) {
        QFile::remove(partial);
        if (self && problem)
            self->abort(*problem);
        co_return Result{Outcome::Failed, manifest.version, problem.value_or(Cancelled().description())};
    }
    self->stage(partial, manifest);
    co_return Result{Outcome::Staged, manifest.version, {}};
}

void Updater::abort(const QString& reason)
{
    emit aborted(reason);
}

void Updater::stage(const QString& path, const UpdateManifest& feed)
{
    const QString target = folder() + u"/Velloq-"_s + feed.version;
    // Only one update is kept, so a staged file of another version goes first.
    if (m_staged && m_staged->path != target)
        QFile::remove(m_staged->path);
    // QFile::rename does not overwrite, so a leftover file of the same name would make it fail.
    QFile::remove(target);
    if (!QFile::rename(path, target)) {
        QFile::remove(path);
        abort(u"The download of Velloq %1 cannot be kept in %2."_s.arg(feed.version, folder()));
        return;
    }
    // Recorded only after the rename has succeeded, so a failed move never points m_staged at a
    // file that was not put in place.
    m_staged = Staged{target, feed};
    m_stagedVersion = feed.version;
    m_installed = false;
    emit staged(feed.version);
}

bool Updater::install(QString* why)
{
    // Each failure discards the staged update. With m_stagedVersion cleared, the next check no
    // longer answers Staged and can download the version again.
    const auto fail = [&](const QString& reason) {
        if (m_staged)
            QFile::remove(m_staged->path);
        m_staged.reset();
        m_stagedVersion.reset();
        if (why)
            *why = reason;
        return false;
    };
    if (!m_staged)
        return fail(u"No update is waiting to be installed."_s);
    const UpdateManifest feed = m_staged->manifest;

    // Checked again here: the cache is not ours alone between staging and now. The bytes
    // checked are the bytes written.
    QFile staged(m_staged->path);
    // The size is compared before reading, so a swapped file of huge size is never loaded into
    // memory.
    if (!staged.open(QIODevice::ReadOnly) || staged.size() != feed.size)
        return fail(u"The download of Velloq %1 is gone or changed."_s.arg(feed.version));
    const QByteArray bytes = staged.read(feed.size);
    // The file may have shrunk since the size check, so the count actually read is compared too.
    if (bytes.size() != feed.size ||
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != feed.sha256)
        return fail(u"The download of Velloq %1 is gone or changed."_s.arg(feed.version));

    const QFileInfo program(m_setup.program);
    if (!program.isFile())
        return fail(u"Velloq %1 cannot replace %2: it is not a file."_s.arg(feed.version, m_setup.program));
    // A new file renamed over the old one: a crash leaves either version whole, and the
    // running process keeps the file it started from.
    QSaveFile replacement(program.absoluteFilePath());
    // With the fallback on, QSaveFile would write straight into the program file where no
    // temporary file can be made, and a crash could then leave it half written. Without it, such a
    // folder makes the installation fail.
    replacement.setDirectWriteFallback(false);
    // The order matters: the old file's permissions, including its execute bit, are set before
    // commit() renames the new file into place. If an earlier step fails, commit() is not reached
    // and the old program stays.
    if (!replacement.open(QIODevice::WriteOnly) || replacement.write(bytes) != bytes.size() ||
        !replacement.setPermissions(program.permissions()) || !replacement.commit())
        return fail(u"Velloq %1 cannot replace %2: %3."_s.arg(feed.version, m_setup.program,
                                                              replacement.errorString()));
    QFile::remove(m_staged->path);
    m_installed = true;
    qCInfo(lcUpdates, "Installed Velloq %s", qUtf8Printable(feed.version));
    return true;
}

bool Updater::relaunch() const
{
    // Starts whatever file now stands at the program path, without arguments, and returns false if
    // that fails. Ending the current process is left to the caller.
    return QProcess::startDetached(m_setup.program, {});
}
