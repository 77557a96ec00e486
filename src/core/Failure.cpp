/*
 * Takes the user's message out of a refusal body, giving nothing unless the body is a JSON object.
 */
#include "Failure.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<Failure> Failure::decode(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    // A missing key yields an undefined value, which the string test refuses.
    const QJsonValue error = document.object().value(QLatin1String("error"));
    if (!error.isString())
        return std::nullopt;
    return Failure{error.toString()};
}
