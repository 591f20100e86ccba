// libFuzzer target for the config.json reader: whatever the bytes, the record read is one
// that writing and reading again gives back unchanged. The token protection is a stand-in
// here, so that the target needs no key file and every token comes back as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/config.h"
#include "fuzz/fuzz_check.h"
#include "platform/token_protection.h"

namespace vc {

// Protected: the prefix, '~', the token. Any other text after the prefix cannot be turned back.
Result<std::string> protect_token(std::string_view token) {
    return std::string(kProtectedTokenPrefix) + "~" + std::string(token);
}

std::optional<std::string> unprotect_token(std::string_view stored) {
    std::string_view sealed = stored.substr(kProtectedTokenPrefix.size());
    if (!sealed.starts_with('~')) return std::nullopt;
    return std::string(sealed.substr(1));
}

}  // namespace vc

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    vc::Config const config = vc::parse_config(vc::fuzz::bytes_of(data, size));
    auto const text = vc::config_text(config);
    VC_REQUIRE(text);  // every game_dir read from JSON is valid UTF-8
    VC_REQUIRE(vc::parse_config(*text) == config);
    return 0;
}
