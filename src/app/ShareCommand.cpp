// `velloq share`: hands a file to the running app over the session bus, or shares it
// in this process when no app runs, and follows the upload on standard error.

#include "app/CommandLine.h"
#include "app/FinderService.h"
#include "app/SessionService.h"
#include "app/ShareProgress.h"
#include "app/TransferJson.h"
#include "core/CancelToken.h"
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
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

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
    QStringList files;
};

void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qPrintable(text));
    std::fflush(stream);
}

int usageError(const QString& problem)
{
    say(stderr, QStringLiteral("velloq share: %1").arg(problem));
    std::fputs(qPrintable(CommandLine::usage()), stderr);
    return 2;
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

int conclude(ShareProgress& progress, const Options& options)
{
    if (options.json)
        say(stdout, QString::fromUtf8(QJsonDocument(progress.last()).toJson(QJsonDocument::Compact)));
    if (!progress.failure().isEmpty()) {
        say(stderr, QStringLiteral("velloq: %1").arg(progress.failure()));
        return 1;
    }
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
    if (!options.cancel.isEmpty()) {
        const QDBusMessage reply =
            bus.call(appCall(QStringLiteral("Cancel"), {options.cancel}), QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            say(stderr, QStringLiteral("velloq: %1").arg(reply.errorMessage()));
            return 1;
        }
        return 0;
    }
    if (!options.retry.isEmpty()) {
        const QDBusMessage reply = bus.call(appCall(QStringLiteral("Retry"), {options.retry}), QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            say(stderr, QStringLiteral("velloq: %1").arg(reply.errorMessage()));
            return 1;
        }
        id = options.retry;
    } else {
        const QString path = QFileInfo(options.files.first()).absoluteFilePath();
        const QDBusMessage reply =
            bus.call(appCall(QStringLiteral("Share"), {path}), QDBus::Block, shareTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            say(stderr, QStringLiteral("velloq: %1").arg(reply.errorMessage()));
            return 1;
        }
        id = reply.arguments().first().toString();
    }

    const QDBusReply<QString> current = bus.call(appCall(QStringLiteral("Transfer"), {id}), QDBus::Block);
    const std::optional<QJsonObject> transfer = decode(current.isValid() ? current.value() : QString());
    if (transfer && options.retry.isEmpty())
        printLink(*transfer, options);
    if (!options.wait) {
        if (options.json && transfer)
            say(stdout, QString::fromUtf8(QJsonDocument(*transfer).toJson(QJsonDocument::Compact)));
        return 0;
    }
    follower.id = id;
    progress.update(transfer);
    waitUntilFinished(progress);
    return conclude(progress, options);
}

// --- In this process -------------------------------------------------------------------

class StderrAlerts : public Alerts
{
public:
    void show(const QString& informativeText) override
    {
        say(stderr, QStringLiteral("velloq: %1").arg(informativeText));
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

int inProcess(const Options& options)
{
    MemoryPasteboard pasteboard;
    std::unique_ptr<CredentialStore> credentials;
    // Tokens stay in memory for this run when there is no Secret Service to keep them.
    if (QDBusConnection::sessionBus().isConnected())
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

    const auto contains = [&](const QString& id) { return !TransferJson::find(transfers, id).isEmpty(); };

    if (!options.cancel.isEmpty()) {
        if (!contains(options.cancel)) {
            say(stderr, QStringLiteral("velloq: No upload with the id \u201c%1\u201d.").arg(options.cancel));
            return 1;
        }
        QEventLoop loop;
        QObject::connect(&transfers, &Transfers::recentChanged, &loop, [&] {
            if (!contains(options.cancel))
                loop.quit();
        });
        transfers.cancel(options.cancel);
        if (contains(options.cancel))
            loop.exec();
        return 0;
    }

    QString id;
    if (!options.retry.isEmpty()) {
        if (!contains(options.retry)) {
            say(stderr, QStringLiteral("velloq: No upload with the id \u201c%1\u201d.").arg(options.retry));
            return 1;
        }
        id = options.retry;
        transfers.retry(id);
    } else {
        Shared shared;
        QEventLoop loop;
        shareInto(&transfers, QUrl::fromLocalFile(QFileInfo(options.files.first()).absoluteFilePath()),
                  &shared, &loop);
        if (!shared.done)
            loop.exec();
        if (!shared.error.isEmpty()) {
            say(stderr, QStringLiteral("velloq: %1").arg(shared.error));
            return 1;
        }
        id = shared.id;
    }

    ShareProgress progress(stderr);
    const auto refresh = [&] { progress.update(decode(TransferJson::find(transfers, id))); };
    QObject::connect(&transfers, &Transfers::transferChanged, &progress, [&](const QString& changed) {
        if (changed == id)
            refresh();
    });
    QObject::connect(&transfers, &Transfers::activeChanged, &progress, refresh);
    QObject::connect(&transfers, &Transfers::recentChanged, &progress, refresh);

    const std::optional<QJsonObject> transfer = decode(TransferJson::find(transfers, id));
    if (transfer && options.retry.isEmpty())
        printLink(*transfer, options);
    progress.update(transfer);
    waitUntilFinished(progress);
    // Only a new share hashes its file in the background; a retry does not.
    settle(transfers, id, options.retry.isEmpty());
    return conclude(progress, options);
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
        report(error);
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

int share(const QStringList& arguments)
{
    Options options;
    bool endOfOptions = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (endOfOptions || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            options.files.append(argument);
        } else if (argument == QLatin1String("--")) {
            endOfOptions = true;
        } else if (argument == QLatin1String("--wait")) {
            options.wait = true;
        } else if (argument == QLatin1String("--json")) {
            options.json = true;
        } else if (argument == QLatin1String("--file-manager")) {
            options.fileManager = true;
        } else if (argument == QLatin1String("--selection")) {
            options.selection = true;
        } else if (argument == QLatin1String("--retry") || argument == QLatin1String("--cancel")) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty())
                return usageError(QStringLiteral("%1 needs an upload id (see velloq history)").arg(argument));
            (argument == QLatin1String("--retry") ? options.retry : options.cancel) = arguments.at(++i);
        } else {
            return usageError(QStringLiteral("unknown option \"%1\"").arg(argument));
        }
    }

    if (options.fileManager)
        return fromFileManager(options);
    if (options.selection)
        return fromSelection();
    const int modes =
        int(!options.retry.isEmpty()) + int(!options.cancel.isEmpty()) + int(!options.files.isEmpty());
    if (modes != 1)
        return usageError(QStringLiteral("give one FILE, --retry ID or --cancel ID"));
    if (options.files.size() > 1)
        return usageError(QStringLiteral("one file at a time"));

    // One process keeps the history: while the app runs, it does the work.
    if (appIsRunning())
        return throughApp(options);
    return inProcess(options);
}

const CommandLine::Registration registration({
    QStringLiteral("share"),
    QStringLiteral("share [--wait] [--json] FILE | --retry ID | --cancel ID | --selection"),
    CommandLine::Needs::Core,
    share,
});

} // namespace

#include "ShareCommand.moc"
