#pragma once

#include "core/AccountState.h"
#include "core/CodeRequest.h"
#include "core/Inbox.h"
#include "core/Message.h"
#include "core/MessagePart.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class CancelToken;

// Client of the account and message protocol under /api/v1 on one service
// origin: sign-in by mailed code, contacts, and clipboard messages.
// A small value made afresh for each piece of work; each call copies what it
// needs, so the value may go away while a call runs.
// Calls throw APIError (HTTP failures with the service's "error" text,
// unreadable answers), TransportError (no answer) or Cancelled (token raised);
// messageChunk also throws MessageConflict, messageData FileError.
class AccountAPI
{
public:
    explicit AccountAPI(QUrl base, std::optional<QString> token = std::nullopt)
        : base(std::move(base)), token(std::move(token))
    {}

    QCoro::Task<CodeRequest> codeRequest(const QString& email, CancelToken* cancel = nullptr) const;
    QCoro::Task<AccountState> signIn(const QString& email, const QString& code,
                                     CancelToken* cancel = nullptr) const;
    QCoro::Task<AccountState> account(CancelToken* cancel = nullptr) const;
    QCoro::Task<AccountState> contactAdd(const QString& email, CancelToken* cancel = nullptr) const;
    QCoro::Task<AccountState> contactRemove(const QString& email, CancelToken* cancel = nullptr) const;

    QCoro::Task<Message> messageCreate(const QString& to, const QString& kind,
                                       const QList<MessagePart>& parts, CancelToken* cancel = nullptr) const;
    // Throws MessageConflict when the service refuses the chunk with its own,
    // different copy of the message.
    QCoro::Task<Message> messageChunk(const QString& id, qint64 offset, const QByteArray& bytes,
                                      CancelToken* cancel = nullptr) const;
    // Long poll: the service may hold it up to `wait` seconds.
    QCoro::Task<Inbox> inbox(int wait, CancelToken* cancel = nullptr) const;
    // Streams the message's bytes to "Velloq-<id>" in the temporary folder and
    // gives that file, which the caller owns. Any other answer than 200 leaves
    // no file of that name behind. With `size`, the transfer stops as soon as the
    // answer passes it (BodyTooLarge): no more than the message can hold reaches the disk.
    QCoro::Task<QUrl> messageData(const QString& id, CancelToken* cancel = nullptr,
                                  std::optional<qint64> size = std::nullopt) const;
    QCoro::Task<> messageAck(const QString& id, CancelToken* cancel = nullptr) const;
    // Never throws; gives up after 5 seconds.
    QCoro::Task<> messageCancel(const QString& id) const;
    // Ends the session on the service. Never throws; gives up after 5 seconds.
    QCoro::Task<> sessionDelete() const;
    // Tells the service this user goes offline, blocking the caller (while
    // still serving the event loop) for at most `timeout` seconds. Never throws.
    void offline(double timeout) const;

    // Where messageData puts the message with this id.
    static QString dataPath(const QString& id);

    QUrl base;
    std::optional<QString> token;
};
