/*
 * Builds the pages' content-security policy and the sha256 source for main.js that it names. The
 * hash normalizes CR LF to LF before hashing, so checkouts with either line ending give the same
 * value.
 */
#include "app/tray/page_policy.h"

#include <openssl/evp.h>

#include "common/digest.h"

namespace vc {

std::string script_hash(std::string_view script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR is hashed as it is.
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        text.push_back(script[i]);
    }
    auto digest = sha256(text);
    // A 32-byte SHA-256 is 44 Base64 characters (ceil(32/3) × 4). EVP_EncodeBlock also writes a
    // terminating zero, so 45 bytes are used out of the 48.
    unsigned char base64[48] = {};  // 44 characters and the terminating zero
    int written = EVP_EncodeBlock(base64, digest.data(), static_cast<int>(digest.size()));
    std::string hash = "'sha256-";
    hash.append(reinterpret_cast<char const*>(base64), static_cast<std::size_t>(written));
    hash += '\'';
    return hash;
}

std::string security_policy(std::string_view page_scheme, std::string_view script_hash) {
    std::string policy = "default-src 'self' ";
    policy += page_scheme;
    policy += ":; style-src 'self'; script-src 'self'";
    // With an empty hash, script-src allows 'self' only.
    if (!script_hash.empty()) {
        policy += ' ';
        policy += script_hash;
    }
    policy += "; img-src 'self' data:";
    return policy;
}

}  // namespace vc
