#include "TransferJson.h"

#include "core/IsoDate.h"
#include "core/ReferenceDate.h"
#include "stores/Transfers.h"

#include <QJsonDocument>

namespace TransferJson {

QJsonObject describe(const Transfer& transfer, bool active)
{
    QJsonObject object = transfer.toJson();
    object.remove(QStringLiteral("token"));
    object.insert(QStringLiteral("active"), active);
    return object;
}

QJsonObject forScripts(const Transfer& transfer)
{
    return forScripts(describe(transfer, false));
}

QJsonObject forScripts(QJsonObject described)
{
    described.remove(QStringLiteral("active"));
    for (const QString& key :
         {QStringLiteral("modified"), QStringLiteral("createdAt"), QStringLiteral("expiresAt")}) {
        if (!described.contains(key))
            continue;
        const std::optional<QDateTime> date = ReferenceDate::fromSeconds(described.value(key).toDouble());
        if (date)
            described.insert(key, IsoDate::format(*date));
        else
            described.remove(key);
    }
    return described;
}

QString fieldsHelp()
{
    return QStringLiteral(
        "Each record in JSON: id, url (the link), source (file URL), server, size and offset (bytes),\n"
        "modified (the file's date when shared) and createdAt (the share's), both ISO 8601 in UTC,\n"
        "status (\"pending\" while bytes are missing, \"ready\" when complete), and when present: hash\n"
        "(SHA-256 of the file), error (why the upload stopped), pinned, alias, aliasUrl, expiry (the\n"
        "service lets links expire; maxSeconds: how far ahead at most), expiresAt (when the link\n"
        "expires, ISO 8601 in UTC), expiresAfter (the lifetime chosen for it, in seconds) and\n"
        "maxDownloads (how many complete downloads the link allows).");
}

QString find(const Transfers& transfers, const QString& id)
{
    for (const Transfer& transfer : transfers.recent()) {
        if (transfer.id == id) {
            const QJsonObject object = describe(transfer, transfers.active().contains(id));
            return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        }
    }
    return {};
}

} // namespace TransferJson
