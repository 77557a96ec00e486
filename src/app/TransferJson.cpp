#include "TransferJson.h"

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
