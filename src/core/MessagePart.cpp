#include "MessagePart.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<MessagePart> MessagePart::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<MessagePart> MessagePart::fromJson(const QJsonObject& object)
{
    MessagePart part;
    if (!optional(object, QLatin1String("name"), part.name, readString) ||
        !optional(object, QLatin1String("type"), part.type, readString) ||
        !required(object, QLatin1String("item"), part.item, readInteger) ||
        !required(object, QLatin1String("size"), part.size, readInteger))
        return std::nullopt;
    return part;
}

QJsonObject MessagePart::toJson() const
{
    QJsonObject object;
    if (name)
        object.insert(QStringLiteral("name"), *name);
    if (type)
        object.insert(QStringLiteral("type"), *type);
    object.insert(QStringLiteral("item"), item);
    object.insert(QStringLiteral("size"), size);
    return object;
}
