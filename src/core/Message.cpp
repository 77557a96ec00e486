#include "Message.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<Message> Message::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<Message> Message::fromJson(const QJsonObject& object)
{
    const auto readPart = readRecord<MessagePart>;
    Message message;
    const bool ok = required(object, QLatin1String("id"), message.id, readString) &&
                    required(object, QLatin1String("from"), message.from, readString) &&
                    required(object, QLatin1String("to"), message.to, readString) &&
                    required(object, QLatin1String("kind"), message.kind, readString) &&
                    readList(object.value(QLatin1String("parts")), message.parts, readPart) &&
                    required(object, QLatin1String("size"), message.size, readInteger) &&
                    required(object, QLatin1String("offset"), message.offset, readInteger) &&
                    required(object, QLatin1String("chunkSize"), message.chunkSize, readInteger) &&
                    required(object, QLatin1String("status"), message.status, readString) &&
                    optional(object, QLatin1String("createdAt"), message.createdAt, readDate) &&
                    optional(object, QLatin1String("recipientOnline"), message.recipientOnline, readBool);
    if (!ok)
        return std::nullopt;
    return message;
}
