/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and renders the 32-byte digest as hex text
 * or as padded Base64.
 */
#include "common/digest.h"

#include <openssl/evp.h>

namespace vc {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    static char const hex[] = "0123456789abcdef";
    auto digest = sha256(bytes);
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        // High half of the byte first, so the byte 0xA5 gives "a5".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string sha256_base64(std::string_view bytes) {
    auto digest = sha256(bytes);
    unsigned char base64[48] = {};  // 44 characters and the terminating zero
    int written = EVP_EncodeBlock(base64, digest.data(), static_cast<int>(digest.size()));
    // EVP_EncodeBlock returns the count without the terminating zero, so the string holds just the
    // 44 characters.
    return std::string(reinterpret_cast<char const*>(base64), static_cast<std::size_t>(written));
}

}  // namespace vc
