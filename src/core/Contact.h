#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

// A person on the signed-in account's contact list, as the service reports it.
// status is "active", "waiting", "incoming" or anything else (not on the
// service yet); callers must not assume the list is closed.
struct Contact
{
    QString email;
    QString status;
    bool online = false;

    static std::optional<Contact> decode(const QByteArray& json);
    static std::optional<Contact> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const Contact&, const Contact&) = default;
};

size_t qHash(const Contact& contact, size_t seed = 0) noexcept;
