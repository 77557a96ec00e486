#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// One entry of the exchange history: something this user sent to a contact or
// received from one.
struct Exchange
{
    QUuid id;
    // The signed-in address that made the entry.
    std::optional<QString> owner;
    // The recipient of a sent entry, the sender of a received one.
    QString contact;
    bool sent = false;
    QDateTime date;
    // "files" or "pasteboard".
    QString kind;
    // A short description such as "an image" or "1 file".
    QString summary;
    // The plain text exchanged, at most 20,000 characters.
    std::optional<QString> text;
    // Sent: the user's own files as copied. Received: the items saved in Downloads.
    QList<QUrl> files;
    // Sent entries only.
    std::optional<QString> messageId;
    std::optional<bool> delivered;

    // The menu's one-line title: the text's first line, else the files, else the kind.
    QString title() const;

    QJsonObject toJson() const;
    static std::optional<Exchange> fromJson(const QJsonObject& object);

    // The history file: one JSON array, newest first. Nothing unless every entry reads.
    static std::optional<QList<Exchange>> decodeList(const QByteArray& json);
    static QByteArray encodeList(const QList<Exchange>& exchanges);

    friend bool operator==(const Exchange&, const Exchange&) = default;
};
