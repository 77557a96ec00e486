/*
 * Reads an account answer in two steps, bytes to object and object to fields, and gives nothing
 * when either step fails.
 */
#include "AccountState.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<AccountState> AccountState::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<AccountState> AccountState::fromJson(const QJsonObject& object)
{
    AccountState state;
    // The first reader to refuse ends the chain, and the half-filled state is dropped.
    if (!required(object, QLatin1String("email"), state.email, readString) ||
        !optional(object, QLatin1String("token"), state.token, readString) ||
        !readList(object.value(QLatin1String("contacts")), state.contacts, readRecord<Contact>))
        return std::nullopt;
    return state;
}
