#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

#include <optional>

// What the update key signs: the version of an artefact, its size and its SHA-256, in
// one canonical byte form, so the version compared and the bytes downloaded are both
// covered by the signature. Four lines, each ended by one LF, nothing else:
//   velloq-update 1
//   version 1.2.0
//   size 48213504
//   sha256 <64 lower-case hex digits>
// The version is one to four dot-separated decimal numbers without leading zeros, the
// size a positive decimal without leading zeros.
struct UpdateManifest
{
    QString version;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes

    // Nothing unless `bytes` is exactly the canonical form.
    static std::optional<UpdateManifest> parse(const QByteArray& bytes);
    // The canonical form.
    QByteArray encoded() const;

    QVersionNumber number() const { return QVersionNumber::fromString(version); }
};
