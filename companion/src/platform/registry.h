#pragma once
// Reading one value of the local machine's registry (HKEY_LOCAL_MACHINE).

#include <optional>
#include <string>
#include <string_view>

namespace vc {

enum class RegistryKind {
    string,             // REG_SZ
    expandable_string,  // REG_EXPAND_SZ (never expanded here)
    multi_string,       // REG_MULTI_SZ
    number,             // REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_QWORD
    binary,             // REG_BINARY
    other,              // any other type
};

struct RegistryValue {
    RegistryKind kind = RegistryKind::other;
    // For the three string kinds: the value's UTF-16 data as UTF-8, invalid units replaced by
    // U+FFFD, NUL characters kept as they are (a multi-string's separators, a terminator that
    // was stored). Empty for every other kind.
    std::string text;
};

// The value `value_name` ("" for the key's default value) of the key `key_path`, a path below
// HKEY_LOCAL_MACHINE with '\' between its parts ("SOFTWARE\Vendor\Product"). Key and value
// names are compared ignoring ASCII case. Nothing when the registry, the key or the value is
// missing or cannot be read; never fails otherwise. Reads afresh on every call.
std::optional<RegistryValue> read_machine_registry_value(std::string_view key_path, std::string_view value_name);

}  // namespace vc
