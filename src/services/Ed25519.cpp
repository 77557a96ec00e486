/*
 * Checks an Ed25519 signature with the libcrypto functions loaded at run time. A missing library,
 * a wrong length and a failed check all give the same false.
 */
#include "services/Ed25519.h"

#include "services/CryptoLibrary.h"

#include <memory>

namespace Ed25519 {

bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    const CryptoLibrary* crypto = CryptoLibrary::get();
    if (!crypto || publicKey.size() != 32 || signature.size() != 64)
        return false;
    // The deleters are the loaded function pointers. decltype only takes the type of
    // EVP_PKEY_free, so naming it here does not link libcrypto.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        crypto->pkeyNewRawPublicKey(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        crypto->pkeyFree);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(crypto->mdCtxNew(),
                                                                          crypto->mdCtxFree);
    if (!key || !context)
        return false;
    // Ed25519 hashes internally: no digest is named, and the message goes in whole.
    if (crypto->digestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a valid signature. Errors can be negative, so a plain test for non-zero would
    // accept them.
    return crypto->digestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                static_cast<size_t>(signature.size()),
                                reinterpret_cast<const unsigned char*>(message.constData()),
                                static_cast<size_t>(message.size())) == 1;
}

} // namespace Ed25519
