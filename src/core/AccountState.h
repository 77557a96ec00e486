#pragma once

#include "Contact.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The answer of sign-in and of every contact operation.
struct AccountState
{
    // At sign-in this form of the address becomes the signed-in address.
    QString email;
    // Only the sign-in answer's token is ever used.
    std::optional<QString> token;
    // The complete list, in the service's order.
    QList<Contact> contacts;

    static std::optional<AccountState> decode(const QByteArray& json);
    static std::optional<AccountState> fromJson(const QJsonObject& object);

    friend bool operator==(const AccountState&, const AccountState&) = default;
};
