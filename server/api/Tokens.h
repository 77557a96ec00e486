#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velloq::server::Tokens {

// `bytes` random bytes from the system's generator, base64url without padding.
std::string random(std::size_t bytes);
// SHA-256 of the text, as raw bytes: what is stored of a secret.
std::string sha256(std::string_view text);
// Lower-case hex of the bytes; of the text's SHA-256 (what is stored of a session token).
std::string hex(std::string_view bytes);
std::string hexSha256(std::string_view text);
bool equalInConstantTime(std::string_view a, std::string_view b);
// The token of an "Authorization: Bearer …" header; empty when there is none.
std::string bearer(std::string_view authorization);
// Share ids as issued: base64url characters only, of a sane length.
bool isShareId(std::string_view id);

} // namespace velloq::server::Tokens
