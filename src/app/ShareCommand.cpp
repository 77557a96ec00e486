// `velloq share`: hands a file to the running app over the session bus, or shares it
// in this process when no app runs, and follows the upload on standard error.

#include "app/CommandLine.h"
#include "app/CommandParser.h"
#include "app/FinderService.h"
#include "app/SessionService.h"
#include "app/ShareProgress.h"
#include "app/TransferJson.h"
#include "core/CancelToken.h"
#include "core/Error.h"
#include "core/ExpiryDuration.h"
#include "platform/Alerts.h"
#include "platform/Banner.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "stores/Transfers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QVariantMap>

#include <QDeadlineTimer>
#include <QThread>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr char selectOne[] = "Select one file in the file manager.";
// Reserving and hashing a large file for reuse may take a while before the link is copied.
constexpr int shareTimeoutMs = 15 * 60 * 1000;

struct Options
{
    bool wait = false;
    bool json = false;
    bool fileManager = false;
    bool selection = false;
    QString retry;
    QString cancel;
    QString remove; // --delete: revoke the link
    std::optional<std::chrono::seconds> expire;
    std::optional<qint64> maxDownloads;
    QStringList files;
};

void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
    std::fflush(stream);
}

// The store's sentences speak of the file manager; here the user typed a command.
QString forCommandLine(QString message)
{
    message.replace(QLatin1String("Select it again to create a new link."),
                    QLatin1String("Share it again to create a new link."));
    return message;
}

int fail(const QString& message)
{
    say(stderr, QStringLiteral("velloq: %1").arg(forCommandLine(message)));
    return 1;
}

// The file is shared all the same: the link is printed, and the status says the expiry (or
// download limit, `what`) is missing.
void limitNotSet(const QString& what, const QString& reason)
{
    say(stderr, QStringLiteral("velloq: The link’s %1 was not set. %2").arg(what, forCommandLine(reason)));
}

QString alreadyFinished(const QString& id)
{
    return QStringLiteral("That upload already finished: there is nothing to cancel.\n"
                          "To revoke its link, run: velloq share --delete %1")
        .arg(id);
}

bool isFinished(const std::optional<QJsonObject>& transfer)
{
    return transfer && transfer->value(QStringLiteral("status")).toString() == QLatin1String("ready");
}

void printJson(const QJsonObject& transfer)
{
    say(stdout,
        QString::fromUtf8(QJsonDocument(TransferJson::forScripts(transfer)).toJson(QJsonDocument::Indented))
            .trimmed());
}

// A file manager runs us without a terminal: the answer then also goes to the desktop.
void report(const QString& message)
{
    say(stderr, QStringLiteral("velloq: %1").arg(message));
    if (::isatty(STDERR_FILENO))
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("Velloq") << 0u << QStringLiteral("velloq") << QStringLiteral("Velloq")
           << message << QStringList() << QVariantMap() << -1;
    QDBusConnection::sessionBus().call(notify, QDBus::Block, 5000);
}

QDBusMessage appCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(SessionService::serviceName),
                                                       QLatin1String(SessionService::objectPath),
                                                       QLatin1String(SessionService::serviceName), method);
    call.setArguments(arguments);
    return call;
}

bool appIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.interface()->isServiceRegistered(QLatin1String(SessionService::serviceName));
}

std::optional<QJsonObject> decode(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Prints what the command promises on standard output: the link as soon as it is
// copied, or the record as JSON with --json once the command is done.
void printLink(const QJsonObject& transfer, const Options& options)
{
    if (!options.json)
        say(stdout, transfer.value(QStringLiteral("url")).toString());
}

int printFinished(const QJsonObject& transfer, const Options& options)
{
    if (options.json)
        printJson(transfer);
    else
        printLink(transfer, options);
    return 0;
}

// `latest` is the record as it is now, when known: it may have gained its hash since.
int conclude(ShareProgress& progress, const Options& options, const std::optional<QJsonObject>& latest = {})
{
    if (options.json)
        printJson(latest.value_or(progress.last()));
    if (!progress.failure().isEmpty())
        return fail(progress.failure());
    return 0;
}

int waitUntilFinished(ShareProgress& progress)
{
    if (!progress.isFinished()) {
        QEventLoop loop;
        QObject::connect(&progress, &ShareProgress::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return 0;
}

// --- Through the running app ---------------------------------------------------------

class AppFollower : public QObject
{
    Q_OBJECT
public:
    QString id;
    ShareProgress* progress = nullptr;

public slots:
    // Announcements queued during a blocking call can be older than what we know: ask
    // for the record as it is now.
    void changed(const QString& changedId, const QString&)
    {
        if (id.isEmpty() || changedId != id || !progress)
            return;
        const QDBusReply<QString> current =
            QDBusConnection::sessionBus().call(appCall(QStringLiteral("Transfer"), {id}), QDBus::Block);
        if (current.isValid())
            progress->update(decode(current.value()));
    }
};

int throughApp(const Options& options)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ShareProgress progress(stderr);
    AppFollower follower;
    follower.progress = &progress;
    // Listen before asking, so that no change after the answer is missed.
    bus.connect(QLatin1String(SessionService::serviceName), QLatin1String(SessionService::objectPath),
                QLatin1String(SessionService::serviceName), QStringLiteral("TransferChanged"), &follower,
                SLOT(changed(QString, QString)));

    QString id;
    if (!options.remove.isEmpty()) {
        // The app answers once the service has revoked the link (its requests wait up to 90 s).
        const QDBusMessage reply =
            bus.call(appCall(QStringLiteral("Delete"), {options.remove}), QDBus::Block, 120000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(reply.errorMessage());
        return 0;
    }
    if (!options.cancel.isEmpty()) {
        const QDBusReply<QString> record =
            bus.call(appCall(QStringLiteral("Transfer"), {options.cancel}), QDBus::Block);
        if (isFinished(decode(record.isValid() ? record.value() : QString())))
            return fail(alreadyFinished(options.cancel));
        const QDBusMessage reply =
            bus.call(appCall(QStringLiteral("Cancel"), {options.cancel}), QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(reply.errorMessage());
        return 0;
    }
    if (!options.retry.isEmpty()) {
        // A finished upload has nothing to resume: its link is the answer.
        const QDBusReply<QString> record =
            bus.call(appCall(QStringLiteral("Transfer"), {options.retry}), QDBus::Block);
        const std::optional<QJsonObject> finished = decode(record.isValid() ? record.value() : QString());
        if (isFinished(finished))
            return printFinished(*finished, options);
        const QDBusMessage reply = bus.call(appCall(QStringLiteral("Retry"), {options.retry}), QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(reply.errorMessage());
        id = options.retry;
    } else {
        const QString path = QFileInfo(options.files.first()).absoluteFilePath();
        const QDBusMessage reply =
            bus.call(appCall(QStringLiteral("Share"), {path}), QDBus::Block, shareTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return fail(reply.errorMessage());
        id = reply.arguments().first().toString();
    }

    bool limitsSet = true;
    // Before the record is printed, so that --json shows the limits. The app answers once the
    // service has (its requests wait up to 90 s).
    const auto limit = [&](const QString& method, qlonglong value, const QString& what) {
        const QDBusMessage reply = bus.call(appCall(method, {id, value}), QDBus::Block, 120000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            limitNotSet(what, reply.errorMessage());
            limitsSet = false;
        }
    };
    if (options.expire)
        limit(QStringLiteral("Expire"), options.expire->count(), QStringLiteral("expiry"));
    if (options.maxDownloads)
        limit(QStringLiteral("LimitDownloads"), *options.maxDownloads, QStringLiteral("download limit"));

    const QDBusReply<QString> current = bus.call(appCall(QStringLiteral("Transfer"), {id}), QDBus::Block);
    const std::optional<QJsonObject> transfer = decode(current.isValid() ? current.value() : QString());
    if (transfer)
        printLink(*transfer, options);
    if (!options.wait) {
        if (options.json && transfer)
            printJson(*transfer);
        return limitsSet ? 0 : 1;
    }
    follower.id = id;
    progress.update(transfer);
    waitUntilFinished(progress);
    const int status = conclude(progress, options);
    return status == 0 && !limitsSet ? 1 : status;
}

// --- In this process -------------------------------------------------------------------

class StderrAlerts : public Alerts
{
public:
    ShareProgress* progress = nullptr;

    void show(const QString& informativeText) override
    {
        if (progress)
            progress->interrupt();
        say(stderr, QStringLiteral("velloq: %1").arg(forCommandLine(informativeText)));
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

int inProcess(const Options& options)
{
    MemoryPasteboard pasteboard;
    std::unique_ptr<CredentialStore> credentials;
    // Tokens stay in memory for this run when there is no Secret Service to keep them.
    const bool keyring = QDBusConnection::sessionBus().isConnected();
    if (keyring)
        credentials = std::make_unique<KeychainCredentialStore>();
    else
        credentials = std::make_unique<MemoryCredentialStore>();
    StderrAlerts alerts;
    QuietBanner banner;
    Transfers transfers(FinderService::dataFile(QStringLiteral("Transfers.json")), pasteboard, *credentials,
                        alerts, banner);
    if (!transfers.isLoaded()) {
        QEventLoop loop;
        QObject::connect(&transfers, &Transfers::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const auto keepTokens = qScopeGuard([&] { waitForTokens(transfers); });

    const auto contains = [&](const QString& id) { return !TransferJson::find(transfers, id).isEmpty(); };

    if (!options.cancel.isEmpty()) {
        if (!contains(options.cancel))
            return fail(QStringLiteral("No upload with the id \u201c%1\u201d.").arg(options.cancel));
        if (isFinished(decode(TransferJson::find(transfers, options.cancel))))
            return fail(alreadyFinished(options.cancel));
        // Forgetting it here while its link goes on answering would only hide it.
        if (!tokenKept(*credentials, transfers, options.cancel))
            return fail(QStringLiteral("The key of this upload is not in a keyring, so it cannot be "
                                       "withdrawn from the service from this machine. Its link stays "
                                       "until the service removes unfinished uploads."));
        // The service is told too, so that the link stops promising the file.
        QEventLoop loop;
        bool reported = false;
        QObject::connect(&transfers, &Transfers::cancelReported, &loop, [&](const QString& id) {
            if (id == options.cancel) {
                reported = true;
                loop.quit();
            }
        });
        transfers.cancel(options.cancel);
        if (!reported)
            loop.exec();
        return 0;
    }

    if (!options.remove.isEmpty()) {
        if (!contains(options.remove))
            return fail(QStringLiteral("No upload with the id \u201c%1\u201d.").arg(options.remove));
        QString error;
        bool done = false;
        QEventLoop loop;
        deleteInto(&transfers, options.remove, &error, &done, &loop);
        if (!done)
            loop.exec();
        if (!error.isEmpty())
            return fail(error);
        return 0;
    }

    QString id;
    if (!options.retry.isEmpty()) {
        if (!contains(options.retry))
            return fail(QStringLiteral("No upload with the id \u201c%1\u201d.").arg(options.retry));
        // A finished upload has nothing to resume: its link is the answer.
        if (const std::optional<QJsonObject> record = decode(TransferJson::find(transfers, options.retry));
            isFinished(record))
            return printFinished(*record, options);
        id = options.retry;
        transfers.retry(id);
    } else {
        Shared shared;
        QEventLoop loop;
        shareInto(&transfers, QUrl::fromLocalFile(QFileInfo(options.files.first()).absoluteFilePath()),
                  &shared, &loop);
        if (!shared.done)
            loop.exec();
        if (!shared.error.isEmpty())
            return fail(shared.error);
        id = shared.id;
        waitForTokens(transfers);
        if (!keyring || !tokenKept(*credentials, transfers, id))
            say(stderr, QStringLiteral("velloq: No keyring keeps this link's key, so the link cannot be "
                                       "changed or deleted later from this machine."));
    }

    bool limitsSet = true;
    const auto limit = [&](QCoro::Task<> change, const QString& what) {
        QString error;
        bool done = false;
        QEventLoop loop;
        limitInto(std::move(change), &error, &done, &loop);
        if (!done)
            loop.exec();
        if (!error.isEmpty()) {
            limitNotSet(what, error);
            limitsSet = false;
        }
    };
    if (options.expire)
        limit(transfers.setExpiry(id, *options.expire), QStringLiteral("expiry"));
    if (options.maxDownloads)
        limit(transfers.setDownloadLimit(id, *options.maxDownloads), QStringLiteral("download limit"));

    ShareProgress progress(stderr);
    alerts.progress = &progress;
    const auto refresh = [&] { progress.update(decode(TransferJson::find(transfers, id))); };
    QObject::connect(&transfers, &Transfers::transferChanged, &progress, [&](const QString& changed) {
        if (changed == id)
            refresh();
    });
    QObject::connect(&transfers, &Transfers::activeChanged, &progress, refresh);
    QObject::connect(&transfers, &Transfers::recentChanged, &progress, refresh);

    const std::optional<QJsonObject> transfer = decode(TransferJson::find(transfers, id));
    if (transfer)
        printLink(*transfer, options);
    progress.update(transfer);
    waitUntilFinished(progress);
    alerts.progress = nullptr;
    // Only a new share hashes its file in the background; a retry does not.
    settle(transfers, id, options.retry.isEmpty());
    const int status = conclude(progress, options, decode(TransferJson::find(transfers, id)));
    return status == 0 && !limitsSet ? 1 : status;
}

// --- File managers ---------------------------------------------------------------------

int fromFileManager(const Options& options)
{
    if (options.files.size() != 1) {
        report(QLatin1String(selectOne));
        return 1;
    }
    // The bus starts the app when it does not run yet.
    const QString path = QFileInfo(options.files.first()).absoluteFilePath();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        appCall(QStringLiteral("ShareFiles"), {QStringList{path}}), QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        report(QStringLiteral("Velloq did not answer: %1").arg(reply.errorMessage()));
        return 1;
    }
    const QString error = reply.arguments().value(0).toString();
    if (!error.isEmpty()) {
        // The app shows it in an alert of its own; a notice as well would say it twice.
        say(stderr, QStringLiteral("velloq: %1").arg(error));
        return 1;
    }
    return 0;
}

// A desktop's own shortcut runs us while the file manager is active: the app (started by
// the bus when needed) reads the selection as its own Shift+Ctrl+L does and shows any
// failure itself.
int fromSelection()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        appCall(QStringLiteral("ShareSelection"), {}), QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        report(QStringLiteral("Velloq did not answer: %1").arg(reply.errorMessage()));
        return 1;
    }
    const QString shown = reply.arguments().value(0).toString();
    if (!shown.isEmpty()) {
        say(stderr, QStringLiteral("velloq: %1").arg(shown));
        return 1;
    }
    return 0;
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Starts the tray app, which then owns the clipboard holding the link and uploads after
// we exit. It is started here rather than by bus activation so that it runs with this
// command's environment (VELLOQ_SERVER, the data folders), not the bus's. False when it
// did not take its bus name in time.
bool startApp()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QProcess app;
    app.setProgram(QCoreApplication::applicationFilePath());
    app.setStandardInputFile(QProcess::nullDevice());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    if (!app.startDetached())
        return false;
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!appIsRunning()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Refuses here what the store would refuse in the file manager's words, and before an
// app is started for it.
std::optional<QString> notShareable(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("\u201c%1\u201d does not exist.").arg(file);
    if (info.isDir())
        return QStringLiteral("\u201c%1\u201d is a folder: share a file.").arg(file);
    if (info.exists() && !info.isFile())
        return QStringLiteral("\u201c%1\u201d is not a regular file.").arg(file);
    return std::nullopt;
}

// More than anyone downloads; the service takes any positive 64-bit number.
constexpr qint64 maxDownloadLimit = 1'000'000'000;

const QString synopsis =
    QStringLiteral("share [--wait] [--json] [--expire DURATION] [--max-downloads N] FILE | "
                   "--retry ID | --cancel ID | --delete ID | --selection");

int share(const QStringList& arguments)
{
    CommandParser parser(
        synopsis,
        QStringLiteral(
            "Shares FILE by link: prints the link at once and uploads in the background. The running\n"
            "Velloq does the work (it is started when there is a display); with --wait, or without a\n"
            "display, this command uploads and shows the progress on standard error.\n\n") +
            TransferJson::fieldsHelp());
    QCommandLineOption fileManager(QStringLiteral("file-manager"),
                                   QStringLiteral("Called by a file manager."));
    fileManager.setFlags(QCommandLineOption::HiddenFromHelp);
    parser
        .option({QStringLiteral("wait"),
                 QStringLiteral("Stay until the upload is complete, showing its progress.")})
        .option({QStringLiteral("json"), QStringLiteral("Print the record as JSON instead of the link.")})
        .option({QStringLiteral("expire"),
                 QStringLiteral("Let the link expire DURATION from now, in hours or days (12h, 1d, 7d, "
                                "30d). Where the service cannot, the file is still shared and the exit "
                                "status is 1."),
                 QStringLiteral("DURATION")})
        .option({QStringLiteral("max-downloads"),
                 QStringLiteral("Let the link expire after N complete downloads. Where the service cannot, "
                                "the file is still shared and the exit status is 1."),
                 QStringLiteral("N")})
        .option({QStringLiteral("retry"),
                 QStringLiteral("Resume the interrupted upload ID (see velloq history)."),
                 QStringLiteral("ID")})
        .option({QStringLiteral("cancel"),
                 QStringLiteral("Stop the unfinished upload ID and withdraw it from the service."),
                 QStringLiteral("ID")})
        .option(
            {QStringLiteral("delete"),
             QStringLiteral("Revoke the link of upload ID on the service and remove it from the history."),
             QStringLiteral("ID")})
        .option({QStringLiteral("selection"), QStringLiteral("Share the file selected in the file manager.")})
        .option(fileManager);
    if (const std::optional<int> status = parser.parse(arguments))
        return *status;

    Options options;
    options.wait = parser.isSet(QStringLiteral("wait"));
    options.json = parser.isSet(QStringLiteral("json"));
    options.fileManager = parser.isSet(QStringLiteral("file-manager"));
    options.selection = parser.isSet(QStringLiteral("selection"));
    options.retry = parser.value(QStringLiteral("retry"));
    options.cancel = parser.value(QStringLiteral("cancel"));
    options.remove = parser.value(QStringLiteral("delete"));
    options.files = parser.positional();
    if (parser.isSet(QStringLiteral("expire"))) {
        options.expire = ExpiryDuration::parse(parser.value(QStringLiteral("expire")));
        if (!options.expire)
            return parser.usageError(
                QStringLiteral("--expire takes hours or days, such as 12h, 1d, 7d or 30d (at most %1d), not "
                               "“%2”")
                    .arg(std::chrono::duration_cast<std::chrono::days>(ExpiryDuration::longest).count())
                    .arg(parser.value(QStringLiteral("expire"))));
    }
    if (parser.isSet(QStringLiteral("max-downloads"))) {
        bool number = false;
        const QString text = parser.value(QStringLiteral("max-downloads"));
        const qint64 count = text.toLongLong(&number);
        // Digits only: toLongLong would take a sign or spaces.
        if (!number || count < 1 || count > maxDownloadLimit ||
            std::any_of(text.begin(), text.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return parser.usageError(
                QStringLiteral("--max-downloads takes a whole number from 1 to %1, not “%2”")
                    .arg(maxDownloadLimit)
                    .arg(text));
        options.maxDownloads = count;
    }
    for (const QString& name :
         {QStringLiteral("retry"), QStringLiteral("cancel"), QStringLiteral("delete")}) {
        if (parser.isSet(name) && parser.value(name).isEmpty())
            return parser.usageError(
                QStringLiteral("--%1 needs an upload id (see velloq history)").arg(name));
    }

    if ((options.expire || options.maxDownloads) &&
        (options.files.isEmpty() || options.selection || options.fileManager))
        return parser.usageError(QStringLiteral("%1 goes with a FILE to share")
                                     .arg(QLatin1String(options.expire ? "--expire" : "--max-downloads")));
    if (options.fileManager)
        return fromFileManager(options);
    if (options.selection)
        return fromSelection();
    const int modes = int(!options.retry.isEmpty()) + int(!options.cancel.isEmpty()) +
                      int(!options.remove.isEmpty()) + int(!options.files.isEmpty());
    if (modes == 0)
        return parser.usageError(QStringLiteral("give a FILE, --retry ID, --cancel ID or --delete ID"));
    if (modes > 1)
        return parser.usageError(
            QStringLiteral("give only one of FILE, --retry ID, --cancel ID and --delete ID"));
    if (options.files.size() > 1)
        return parser.usageError(QStringLiteral("one file at a time"));
    // An empty argument is a slip on the command line (an unset variable), not a file name.
    if (!options.files.isEmpty() && options.files.first().isEmpty())
        return parser.usageError(QStringLiteral("FILE is empty"));
    if (!options.files.isEmpty()) {
        if (const std::optional<QString> problem = notShareable(options.files.first()))
            return fail(*problem);
    }

    // One process keeps the history: while the app runs, it does the work. A new share
    // with a display starts it, since only a running app keeps the link on the clipboard.
    if (appIsRunning())
        return throughApp(options);
    if (!options.files.isEmpty() && !options.wait && hasDisplay() && startApp())
        return throughApp(options);
    return inProcess(options);
}

const CommandLine::Registration registration({
    QStringLiteral("share"),
    synopsis,
    CommandLine::Needs::Core,
    share,
});

} // namespace

#include "ShareCommand.moc"
