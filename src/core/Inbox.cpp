/*
 * Reads one poll answer into an Inbox, all or nothing: email, messages, delivered ids and contacts
 * must each pass their reader.
 */
#include "Inbox.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<Inbox> Inbox::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<Inbox> Inbox::fromJson(const QJsonObject& object)
{
    // Gives readList the two-argument form that optional() calls its readers with.
    const auto readStrings = [](const QJsonValue& value, QStringList& out) {
        return readList(value, out, readString);
    };
    Inbox inbox;
    // Held as an optional while reading, so an absent key can be told from a refused one and
    // become an empty list below.
    std::optional<QStringList> delivered;
    const bool ok = required(object, QLatin1String("email"), inbox.email, readString) &&
                    readList(object.value(QLatin1String("messages")), inbox.messages, readRecord<Message>) &&
                    optional(object, QLatin1String("delivered"), delivered, readStrings) &&
                    readList(object.value(QLatin1String("contacts")), inbox.contacts, readRecord<Contact>);
    if (!ok)
        return std::nullopt;
    inbox.delivered = delivered.value_or(QStringList());
    return inbox;
}
