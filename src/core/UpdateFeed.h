#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

// The update feed of a portable build: the newest version and its artefact, the
// program file itself, with what proves it: its size, its SHA-256 and an Ed25519
// signature over its bytes by the key built into the app.
//   {"version":"1.2.0","url":"https://…/velloq-1.2.0","size":123,
//    "sha256":"<64 hex digits>","signature":"<base64 of 64 bytes>"}
struct UpdateFeed
{
    QString version;
    QUrl url;
    qint64 size = 0;
    QByteArray sha256;    // 32 bytes
    QByteArray signature; // 64 bytes

    // Nothing when any field is missing or unusable. The version is dotted numbers, so
    // it also names files safely.
    static std::optional<UpdateFeed> decode(const QByteArray& json);

    QVersionNumber number() const { return QVersionNumber::fromString(version); }
};
