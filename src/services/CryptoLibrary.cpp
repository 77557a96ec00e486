/*
 * Resolves libcrypto's digest and signature-verification functions by name into one table of
 * pointers. load() yields the table only when every name resolved, so a caller of get() needs a
 * single null check before using any member.
 */
#include "CryptoLibrary.h"

#include "core/Log.h"
#include "platform/RuntimeLibrary.h"

#include <optional>

namespace {

std::optional<CryptoLibrary> load()
{
    RuntimeLibrary library("libcrypto.so.3");
    CryptoLibrary crypto;
    const bool complete = library.resolve("EVP_MD_CTX_new", crypto.mdCtxNew) &&
                          library.resolve("EVP_MD_CTX_free", crypto.mdCtxFree) &&
                          library.resolve("EVP_sha256", crypto.sha256) &&
                          library.resolve("EVP_DigestInit_ex", crypto.digestInit) &&
                          library.resolve("EVP_DigestUpdate", crypto.digestUpdate) &&
                          library.resolve("EVP_DigestFinal_ex", crypto.digestFinal) &&
                          library.resolve("EVP_PKEY_new_raw_public_key", crypto.pkeyNewRawPublicKey) &&
                          library.resolve("EVP_PKEY_free", crypto.pkeyFree) &&
                          library.resolve("EVP_DigestVerifyInit", crypto.digestVerifyInit) &&
                          library.resolve("EVP_DigestVerify", crypto.digestVerify);
    if (!complete) {
        qCCritical(lcApp, "Cannot load libcrypto: %s", qUtf8Printable(library.error()));
        return std::nullopt;
    }
    return crypto;
}

} // namespace

const CryptoLibrary* CryptoLibrary::get()
{
    // Initialised once, even with several threads calling. A failed load is kept as an empty
    // optional, so later calls return null without another attempt.
    static const std::optional<CryptoLibrary> loaded = load();
    return loaded ? &*loaded : nullptr;
}
