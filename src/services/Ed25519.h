#pragma once

#include <QByteArray>

// Ed25519 signatures (OpenSSL), as update artefacts are signed.
namespace Ed25519 {

// Whether `signature` (64 bytes) is `publicKey`'s (32 raw bytes) over `message`.
// Any malformed input is simply not a valid signature.
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

} // namespace Ed25519
