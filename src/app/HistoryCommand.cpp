// `velloq history`: the upload history, newest first, read from the history file.

#include "app/CommandLine.h"
#include "app/CommandParser.h"
#include "app/CommandSupport.h"
#include "app/FinderService.h"
#include "app/TransferJson.h"
#include "core/ByteCount.h"
#include "core/IsoDate.h"
#include "core/Transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace {

const QString synopsis = QStringLiteral("history [--json | --window]");

// The service's status word, as in JSON, with what is left to say about it.
QString state(const Transfer& transfer)
{
    if (transfer.status == QLatin1String("ready"))
        return transfer.status;
    const int percent = transfer.size > 0 ? int(transfer.offset * 100 / transfer.size) : 0;
    QString text = QStringLiteral("%1 %2%").arg(transfer.status).arg(percent);
    if (transfer.error)
        text += QStringLiteral(": ") + *transfer.error;
    return text;
}

// When the link expires, ISO 8601 in UTC, and how many downloads it allows.
QString limits(const Transfer& transfer)
{
    return (transfer.expiresAt ? IsoDate::format(*transfer.expiresAt) : QStringLiteral("never")) + u'\t' +
           (transfer.maxDownloads ? QString::number(*transfer.maxDownloads) : QStringLiteral("unlimited"));
}

// The window belongs to the app, the one writer of the history: the bus starts it when needed.
int showWindow()
{
    const QDBusMessage reply =
        CommandSupport::callApp(CommandSupport::AppObject::Session, QStringLiteral("ShowHistory"), {}, 30000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return 0;
    return CommandSupport::fail(
        QStringLiteral("Cannot reach Velloq to show the window: %1").arg(reply.errorMessage()));
}

int history(const QStringList& arguments)
{
    CommandParser parser(synopsis,
                         QStringLiteral("Lists your shared files, newest first: id, link, file name, size, "
                                        "status, when the link expires (or \"never\") and how many downloads "
                                        "it allows (or \"unlimited\"), one per line, tab-separated.\n\n") +
                             TransferJson::fieldsHelp());
    parser.option({QStringLiteral("json"), QStringLiteral("Print a JSON array of the records.")});
    parser.option(
        {QStringLiteral("window"),
         QStringLiteral("Open the All Uploads window of the running app (starting it if needed).")});
    if (const std::optional<int> status = parser.parse(arguments))
        return *status;
    if (!parser.positional().isEmpty())
        return parser.usageError(
            QStringLiteral("unexpected argument \u201c%1\u201d").arg(parser.positional().first()));
    if (parser.isSet(QStringLiteral("window"))) {
        if (parser.isSet(QStringLiteral("json")))
            return parser.usageError(QStringLiteral("--json and --window exclude each other"));
        return showWindow();
    }

    QList<Transfer> transfers;
    QFile file(FinderService::dataFile(QStringLiteral("Transfers.json")));
    if (file.open(QIODevice::ReadOnly)) {
        // An undecodable file reads as an empty history, as it does in the app.
        transfers = Transfer::decodeList(file.readAll()).value_or(QList<Transfer>());
    } else if (file.exists()) {
        return CommandSupport::fail(file.errorString());
    }

    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray array;
        for (const Transfer& transfer : transfers)
            array.append(TransferJson::forScripts(transfer));
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    if (transfers.isEmpty() && ::isatty(STDOUT_FILENO))
        std::puts("No uploads yet.");
    for (const Transfer& transfer : transfers) {
        const QString name = QFileInfo(transfer.source.toLocalFile()).fileName();
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", qUtf8Printable(transfer.id),
                    qUtf8Printable(transfer.url.toString()), qUtf8Printable(name),
                    qUtf8Printable(ByteCount::format(transfer.size)), qUtf8Printable(state(transfer)),
                    qUtf8Printable(limits(transfer)));
    }
    return 0;
}

const CommandLine::Registration registration({
    QStringLiteral("history"),
    synopsis,
    CommandLine::Needs::Core,
    history,
});

} // namespace
