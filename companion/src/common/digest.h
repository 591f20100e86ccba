#pragma once
// SHA-256 over a byte string.

#include <array>
#include <string>
#include <string_view>

namespace vc {

std::array<unsigned char, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The digest in standard Base64 with padding (44 characters).
std::string sha256_base64(std::string_view bytes);

}  // namespace vc
