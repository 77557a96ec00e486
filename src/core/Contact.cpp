/*
 * Converts a contact to and from JSON and hashes it; toJson writes the same three keys that
 * fromJson requires.
 */
#include "Contact.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<Contact> Contact::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<Contact> Contact::fromJson(const QJsonObject& object)
{
    Contact contact;
    // Any status string is accepted here, so one this client does not know still reads.
    if (!required(object, QLatin1String("email"), contact.email, readString) ||
        !required(object, QLatin1String("status"), contact.status, readString) ||
        !required(object, QLatin1String("online"), contact.online, readBool))
        return std::nullopt;
    return contact;
}

QJsonObject Contact::toJson() const
{
    return QJsonObject{{QStringLiteral("email"), email},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("online"), online}};
}

size_t qHash(const Contact& contact, size_t seed) noexcept
{
    // Covers the fields that the defaulted == compares, so equal contacts hash alike.
    return qHashMulti(seed, contact.email, contact.status, contact.online);
}
