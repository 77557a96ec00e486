#include "Reservation.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray Reservation::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("size"), size);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
