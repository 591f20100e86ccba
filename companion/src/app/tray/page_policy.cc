#include "app/tray/page_policy.h"

#include "common/digest.h"

namespace vc {

std::string script_hash(std::string_view script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        text.push_back(script[i]);
    }
    return "'sha256-" + sha256_base64(text) + '\'';
}

std::string security_policy(std::string_view page_scheme, std::string_view script_hash) {
    std::string policy = "default-src 'self' ";
    policy += page_scheme;
    policy += ":; style-src 'self'; script-src 'self'";
    if (!script_hash.empty()) {
        policy += ' ';
        policy += script_hash;
    }
    policy += "; img-src 'self' data:";
    return policy;
}

}  // namespace vc
