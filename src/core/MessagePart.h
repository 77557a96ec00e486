#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// One transported piece of a message. A message's bytes are its parts' bytes
// concatenated in list order.
struct MessagePart
{
    // File or folder name (kind "files"); absent for clipboard representations.
    std::optional<QString> name;
    // Type identifier of a representation, or the folder type of a zipped folder.
    std::optional<QString> type;
    // "pasteboard": index of the clipboard item it belongs to; "files": its own index.
    qint64 item = 0;
    qint64 size = 0;

    static std::optional<MessagePart> decode(const QByteArray& json);
    static std::optional<MessagePart> fromJson(const QJsonObject& object);
    // Absent name and type are left out, never written as null.
    QJsonObject toJson() const;

    friend bool operator==(const MessagePart&, const MessagePart&) = default;
};
