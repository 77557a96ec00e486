#pragma once

#include <openssl/evp.h>

// OpenSSL's libcrypto, opened on first use instead of linked: hashing a shared file and
// checking an update's signature are rare, and the library alone costs the idle app
// over a megabyte. The members are libcrypto's own functions.
struct CryptoLibrary
{
    // The library, loaded on the first call; null when it cannot be loaded (logged once).
    static const CryptoLibrary* get();

    decltype(&::EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&::EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) pkeyNewRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&::EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) digestVerify = nullptr;
};
