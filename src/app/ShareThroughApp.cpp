#include "app/ShareThroughApp.h"

#include "app/CommandSupport.h"
#include "app/ShareOptions.h"
#include "app/ShareOutput.h"
#include "app/ShareProgress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QVariantMap>

#include <unistd.h>

using namespace ShareOutput;
using CommandSupport::appIsRunning;
using CommandSupport::AppObject;
using CommandSupport::say;

namespace {

constexpr char selectOne[] = "Select one file in the file manager.";
// Reserving and hashing a large file for reuse may take a while before the link is copied.
constexpr int shareTimeoutMs = 15 * 60 * 1000;
// The app answers once the service has (its requests wait up to 90 s).
constexpr int serviceTimeoutMs = 120000;

QDBusMessage callApp(const QString& method, const QVariantList& arguments, int timeoutMs = -1)
{
    return CommandSupport::callApp(AppObject::Session, method, arguments, timeoutMs);
}

// The app's record of `id` as it is now; none when it has none.
std::optional<QJsonObject> record(const QString& id)
{
    const QDBusReply<QString> current = callApp(QStringLiteral("Transfer"), {id});
    return decode(current.isValid() ? current.value() : QString());
}

// The app's answer to `method`, as the exit status; failures printed.
int answered(const QString& method, const QVariantList& arguments, int timeoutMs = -1)
{
    const QDBusMessage reply = callApp(method, arguments, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(reply.errorMessage());
    return 0;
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

// The app's answer to a file manager's share: empty when the file went on, otherwise
// what the app showed the user itself, in an alert or a notice; one of ours as well
// would say it twice.
int handedOver(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        report(QStringLiteral("Velloq did not answer: %1").arg(reply.errorMessage()));
        return 1;
    }
    const QString shown = reply.arguments().value(0).toString();
    if (shown.isEmpty())
        return 0;
    say(stderr, QStringLiteral("velloq: %1").arg(shown));
    return 1;
}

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
        const QDBusReply<QString> current = callApp(QStringLiteral("Transfer"), {id});
        if (current.isValid())
            progress->update(decode(current.value()));
    }
};

int cancel(const QString& id)
{
    if (isFinished(record(id)))
        return fail(alreadyFinished(id));
    return answered(QStringLiteral("Cancel"), {id});
}

// The id of the new, reused or resumed upload; empty after a failure, which is printed.
// A finished upload has nothing to resume: `finished` then gets its record.
QString start(const ShareOptions& options, std::optional<QJsonObject>& finished)
{
    if (!options.retry.isEmpty()) {
        if (const std::optional<QJsonObject> known = record(options.retry); isFinished(known)) {
            finished = known;
            return {};
        }
        return answered(QStringLiteral("Retry"), {options.retry}) == 0 ? options.retry : QString();
    }
    const QString path = QFileInfo(options.files.first()).absoluteFilePath();
    const QDBusMessage reply = callApp(QStringLiteral("Share"), {path}, shareTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail(reply.errorMessage());
        return {};
    }
    return reply.arguments().first().toString();
}

// One of the link's limits (`what`) through `method`. False when it was not set.
bool limit(const QString& method, const QString& id, qlonglong value, const QString& what)
{
    const QDBusMessage reply = callApp(method, {id, value}, serviceTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    limitNotSet(what, reply.errorMessage());
    return false;
}

// Before the record is printed, so that --json shows the limits. False when one was not set.
bool setLimits(const QString& id, const ShareOptions& options)
{
    bool set = true;
    if (options.expire)
        set = limit(QStringLiteral("Expire"), id, options.expire->count(), QStringLiteral("expiry")) && set;
    if (options.maxDownloads)
        set = limit(QStringLiteral("LimitDownloads"), id, *options.maxDownloads,
                    QStringLiteral("download limit")) &&
              set;
    return set;
}

} // namespace

int ShareThroughApp::run(const ShareOptions& options)
{
    ShareProgress progress(stderr);
    AppFollower follower;
    follower.progress = &progress;
    // Listen before asking, so that no change after the answer is missed.
    CommandSupport::listenToApp(AppObject::Session, QStringLiteral("TransferChanged"), &follower,
                                SLOT(changed(QString, QString)));

    if (!options.remove.isEmpty())
        return answered(QStringLiteral("Delete"), {options.remove}, serviceTimeoutMs);
    if (!options.cancel.isEmpty())
        return cancel(options.cancel);
    std::optional<QJsonObject> finished;
    const QString id = start(options, finished);
    if (finished)
        return printFinished(*finished, options);
    if (id.isEmpty())
        return 1;

    const bool limitsSet = setLimits(id, options);
    const std::optional<QJsonObject> transfer = record(id);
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

int ShareThroughApp::fromFileManager(const ShareOptions& options)
{
    if (options.files.size() != 1) {
        report(QLatin1String(selectOne));
        return 1;
    }
    const QString path = QFileInfo(options.files.first()).absoluteFilePath();
    return handedOver(callApp(QStringLiteral("ShareFiles"), {QStringList{path}}, 60000));
}

int ShareThroughApp::fromSelection()
{
    return handedOver(callApp(QStringLiteral("ShareSelection"), {}, 60000));
}

bool ShareThroughApp::startApp()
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

#include "ShareThroughApp.moc"
