#pragma once

#include "Contact.h"
#include "Message.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One answer of the inbox long poll.
struct Inbox
{
    QString email;
    // Waiting for this account, in no particular order.
    QList<Message> messages;
    // Ids of messages this account sent that their recipients have received;
    // empty when the service left the key out.
    QStringList delivered;
    // The complete contact list with current online flags.
    QList<Contact> contacts;

    static std::optional<Inbox> decode(const QByteArray& json);
    static std::optional<Inbox> fromJson(const QJsonObject& object);

    friend bool operator==(const Inbox&, const Inbox&) = default;
};
