// `velloq history`: the upload history, newest first, read from the history file.

#include "app/CommandLine.h"
#include "app/FinderService.h"
#include "app/ShareProgress.h"
#include "core/Transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

QString state(const Transfer& transfer)
{
    if (transfer.status == QLatin1String("ready"))
        return QStringLiteral("complete");
    const int percent = transfer.size > 0 ? int(transfer.offset * 100 / transfer.size) : 0;
    if (transfer.error)
        return QStringLiteral("interrupted at %1%: %2").arg(percent).arg(*transfer.error);
    return QStringLiteral("incomplete at %1%").arg(percent);
}

int history(const QStringList& arguments)
{
    bool json = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--json")) {
            json = true;
        } else {
            std::fprintf(stderr, "velloq history: unknown argument \"%s\"\n%s", qPrintable(argument),
                         qPrintable(CommandLine::usage()));
            return 2;
        }
    }

    QList<Transfer> transfers;
    QFile file(FinderService::dataFile(QStringLiteral("Transfers.json")));
    if (file.open(QIODevice::ReadOnly)) {
        // An undecodable file reads as an empty history, as it does in the app.
        transfers = Transfer::decodeList(file.readAll()).value_or(QList<Transfer>());
    } else if (file.exists()) {
        std::fprintf(stderr, "velloq: %s\n", qPrintable(file.errorString()));
        return 1;
    }

    if (json) {
        QJsonArray array;
        for (const Transfer& transfer : transfers)
            array.append(transfer.toJson());
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    for (const Transfer& transfer : transfers) {
        const QString name = QFileInfo(transfer.source.toLocalFile()).fileName();
        std::printf("%s\t%s\t%s\t%s\t%s\n", qPrintable(transfer.id), qPrintable(transfer.url.toString()),
                    qPrintable(name), qPrintable(ShareProgress::bytes(transfer.size)),
                    qPrintable(state(transfer)));
    }
    return 0;
}

const CommandLine::Registration registration({
    QStringLiteral("history"),
    QStringLiteral("history [--json]"),
    CommandLine::Needs::Core,
    history,
});

} // namespace
