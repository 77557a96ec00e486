#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The answer to a sign-in code request.
struct CodeRequest
{
    QString email;
    // Only a development service returns the code instead of mailing it.
    std::optional<QString> code;

    static std::optional<CodeRequest> decode(const QByteArray& json);
    static std::optional<CodeRequest> fromJson(const QJsonObject& object);

    friend bool operator==(const CodeRequest&, const CodeRequest&) = default;
};
