/*
 * Turns a code answer's JSON into a record in which email is required and code may be absent.
 */
#include "CodeRequest.h"

#include "StrictJson.h"

using namespace StrictJson;

std::optional<CodeRequest> CodeRequest::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<CodeRequest> CodeRequest::fromJson(const QJsonObject& object)
{
    CodeRequest request;
    // A refusal by either reader drops the whole record.
    if (!required(object, QLatin1String("email"), request.email, readString) ||
        !optional(object, QLatin1String("code"), request.code, readString))
        return std::nullopt;
    return request;
}
