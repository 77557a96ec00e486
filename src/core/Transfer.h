#pragma once

#include "Share.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One shared file: the share on the service, the local file it came from and the
// upload's progress. `token` is a secret kept in the credential store, never in the
// history file; it is read from a file only to migrate files of older versions.
struct Transfer
{
    QString id;
    QUrl url;
    QUrl source;
    QUrl server;
    QString token;
    qint64 size = 0;
    QDateTime modified;
    std::optional<QString> hash;
    std::optional<QDateTime> createdAt;
    qint64 offset = 0;
    QString status;
    std::optional<QString> error;
    // Only ever true or absent when written; a stored false reads as not pinned.
    std::optional<bool> pinned;
    std::optional<QString> alias;
    std::optional<QUrl> aliasUrl;
    // Present when the service last said its links can expire (with its cap, if any); a
    // record from an older service, or from before the service said so, has none.
    std::optional<Share::Expiry> expiry;
    // When the link expires, as the service holds it.
    std::optional<QDateTime> expiresAt;
    // The lifetime chosen for the link, in seconds from when it was chosen; absent when the
    // expiry was set some other way.
    std::optional<qint64> expiresAfter;
    // How many complete downloads the link allows, as the service holds it.
    std::optional<qint64> maxDownloads;

    bool isPinned() const { return pinned.value_or(false); }

    // The history file's object, without the token.
    QJsonObject toJson() const;
    // Strict: a missing required key or a wrong JSON type gives nothing. Unknown keys
    // are ignored and null counts as absent for the optional ones.
    static std::optional<Transfer> fromJson(const QJsonObject& object);

    // The history file (Transfers.json): a compact JSON array in list order. The whole
    // file decodes, or nothing does.
    static QByteArray encodeList(const QList<Transfer>& transfers);
    static std::optional<QList<Transfer>> decodeList(const QByteArray& json);

    friend bool operator==(const Transfer&, const Transfer&) = default;
};
