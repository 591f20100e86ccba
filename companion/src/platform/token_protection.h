#pragma once
// The per-user protection of the site's token as it is kept in config.json. The token in the
// clear exists only in memory; what reaches the file is the protected text, which only the
// same user (holding the same key) can turn back.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vc {

// Every protected token starts with this text; a stored token without it is one in the clear.
inline constexpr std::string_view kProtectedTokenPrefix = "vcprot1:";

inline bool is_protected_token(std::string_view stored) {
    return stored.starts_with(kProtectedTokenPrefix);
}

// The protected text of `token` (the prefix, then Base64). Creates the user's key when there
// is none yet; fails when the key can be neither read nor created. Each call gives a new text.
Result<std::string> protect_token(std::string_view token);

// The token behind a protected text; nullopt when it cannot be turned back (no key, another
// key, a damaged or foreign text). Never creates a key.
std::optional<std::string> unprotect_token(std::string_view stored);

}  // namespace vc
