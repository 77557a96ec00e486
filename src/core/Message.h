#pragma once

#include "MessagePart.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One clipboard message on the service, as its sender or recipient sees it.
struct Message
{
    // Issued by the service; always percent-encoded before it goes into a path or file name.
    QString id;
    QString from;
    QString to;
    // "files" or "pasteboard", passed through unchanged.
    QString kind;
    QList<MessagePart> parts;
    qint64 size = 0;
    // Bytes the service holds so far: where the next chunk must start.
    qint64 offset = 0;
    qint64 chunkSize = 0;
    // "pending" while bytes are expected, "ready" when complete; anything else is a failure.
    QString status;
    std::optional<QDateTime> createdAt;
    // Only in answers to the sender.
    std::optional<bool> recipientOnline;

    static std::optional<Message> decode(const QByteArray& json);
    static std::optional<Message> fromJson(const QJsonObject& object);

    friend bool operator==(const Message&, const Message&) = default;
};
