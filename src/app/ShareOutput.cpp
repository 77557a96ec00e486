#include "app/ShareOutput.h"

#include "app/CommandSupport.h"
#include "app/ShareOptions.h"
#include "app/ShareProgress.h"
#include "app/TransferJson.h"

#include <QEventLoop>
#include <QJsonDocument>

using CommandSupport::say;

namespace {

// The store's sentences speak of the file manager; here the user typed a command.
QString forCommandLine(QString message)
{
    message.replace(QLatin1String("Select it again to create a new link."),
                    QLatin1String("Share it again to create a new link."));
    return message;
}

} // namespace

int ShareOutput::fail(const QString& message)
{
    return CommandSupport::fail(forCommandLine(message));
}

void ShareOutput::limitNotSet(const QString& what, const QString& reason)
{
    say(stderr, QStringLiteral("velloq: The link’s %1 was not set. %2").arg(what, forCommandLine(reason)));
}

QString ShareOutput::alreadyFinished(const QString& id)
{
    return QStringLiteral("That upload already finished: there is nothing to cancel.\n"
                          "To revoke its link, run: velloq share --delete %1")
        .arg(id);
}

std::optional<QJsonObject> ShareOutput::decode(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

bool ShareOutput::isFinished(const std::optional<QJsonObject>& transfer)
{
    return transfer && transfer->value(QStringLiteral("status")).toString() == QLatin1String("ready");
}

void ShareOutput::printJson(const QJsonObject& transfer)
{
    say(stdout,
        QString::fromUtf8(QJsonDocument(TransferJson::forScripts(transfer)).toJson(QJsonDocument::Indented))
            .trimmed());
}

void ShareOutput::printLink(const QJsonObject& transfer, const ShareOptions& options)
{
    if (!options.json)
        say(stdout, transfer.value(QStringLiteral("url")).toString());
}

int ShareOutput::printFinished(const QJsonObject& transfer, const ShareOptions& options)
{
    if (options.json)
        printJson(transfer);
    else
        printLink(transfer, options);
    return 0;
}

void ShareOutput::waitUntilFinished(ShareProgress& progress)
{
    if (progress.isFinished())
        return;
    QEventLoop loop;
    QObject::connect(&progress, &ShareProgress::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

int ShareOutput::conclude(ShareProgress& progress, const ShareOptions& options,
                          const std::optional<QJsonObject>& latest)
{
    if (options.json)
        printJson(latest.value_or(progress.last()));
    if (!progress.failure().isEmpty())
        return fail(progress.failure());
    return 0;
}
