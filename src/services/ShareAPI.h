#pragma once

#include "core/Share.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class CancelToken;

// Client of the share protocol under /api/v1/shares on one service origin.
// A small value made afresh for each piece of work; it keeps no state, and each
// call copies what it needs, so the value may go away while a call runs.
// Calls give the answer's Share or throw APIError (mapped HTTP statuses, unreadable
// answers), TransportError (no answer) or Cancelled (token raised).
class ShareAPI
{
public:
    explicit ShareAPI(QUrl base) : base(std::move(base)) {}

    QCoro::Task<Share> reserve(const QString& name, qint64 size, CancelToken* cancel = nullptr) const;
    QCoro::Task<Share> fetch(const QString& id, CancelToken* cancel = nullptr) const;
    QCoro::Task<Share> retryUpload(const QString& id, const QString& token,
                                   CancelToken* cancel = nullptr) const;
    QCoro::Task<Share> chunk(const QString& id, const QString& token, qint64 offset, const QByteArray& bytes,
                             CancelToken* cancel = nullptr) const;
    QCoro::Task<Share> alias(const QString& id, const QString& token, const std::optional<QString>& alias,
                             CancelToken* cancel = nullptr) const;
    // Sets when the link expires (nothing: never) with the write token. Only services whose
    // shares carry `expiry` take it. A refusal (400) carries the service's reason, such as how
    // far ahead it lets links expire.
    QCoro::Task<Share> expire(const QString& id, const QString& token,
                              const std::optional<QDateTime>& expiresAt, CancelToken* cancel = nullptr) const;
    // Sets how many complete downloads the link allows (nothing: any number) with the write
    // token; taken, and refused, like expire().
    QCoro::Task<Share> limitDownloads(const QString& id, const QString& token,
                                      std::optional<qint64> maxDownloads,
                                      CancelToken* cancel = nullptr) const;
    // Revokes the share: its link, custom link and file are gone at once. Throws like the
    // others (404 when the service no longer has it).
    QCoro::Task<> remove(const QString& id, const QString& token, CancelToken* cancel = nullptr) const;
    // Tells the service the upload was given up. Never throws; bounded by a
    // 5-second time-out.
    QCoro::Task<> failure(const QString& id, const QString& token) const;

    // A chunk fails after this long without a byte moving either way (90 s);
    // tests shorten it. Other requests keep a limit on their whole exchange.
    static void setChunkIdleLimit(std::chrono::milliseconds limit);

    QUrl base;
};
