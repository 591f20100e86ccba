// libFuzzer target for the reader of Wine's registry hive (system.reg): the game's install
// path and the key's default value looked up in any text. A string value is valid UTF-8,
// other kinds carry no text, names compare ignoring ASCII case, and a value written again in
// a later section of the key is the one that counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "platform/linux/wine.h"
#include "platform/registry.h"

namespace {

constexpr std::string_view kKey = "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
constexpr std::string_view kKeyOtherCase = "software\\wow6432node\\BLIZZARD ENTERTAINMENT\\world of warcraft";
constexpr std::string_view kLaterSection =
    "\n[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n"
    "\"installpath\"=str(2):\"C:\\\\Games\\\\World of Warcraft\\\\\"\n";

bool is_string_kind(vc::RegistryKind kind) {
    return kind == vc::RegistryKind::string || kind == vc::RegistryKind::expandable_string ||
           kind == vc::RegistryKind::multi_string;
}

void check_value(std::optional<vc::RegistryValue> const& value) {
    if (!value) return;
    VC_REQUIRE(is_string_kind(value->kind) ? vc::is_valid_utf8(value->text) : value->text.empty());
}

bool same_value(std::optional<vc::RegistryValue> const& a, std::optional<vc::RegistryValue> const& b) {
    if (!a || !b) return !a && !b;
    return a->kind == b->kind && a->text == b->text;
}

// A hex value goes on over lines that end in a backslash, and so could swallow what follows.
bool has_continued_line(std::string_view hive) {
    for (std::size_t end = hive.find('\n'); end != std::string_view::npos; end = hive.find('\n', end + 1)) {
        std::string_view const before = hive.substr(0, end);
        if (before.ends_with('\\') || before.ends_with("\\\r")) return true;
    }
    return hive.ends_with('\\') || hive.ends_with("\\\r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const hive = vc::fuzz::bytes_of(data, size);
    auto const install = vc::find_hive_value(hive, kKey, "InstallPath");
    check_value(install);
    VC_REQUIRE(same_value(vc::find_hive_value(hive, kKeyOtherCase, "INSTALLPATH"), install));
    check_value(vc::find_hive_value(hive, kKey, ""));

    if (has_continued_line(hive)) return 0;
    auto const later = vc::find_hive_value(std::string(hive) + std::string(kLaterSection), kKey, "InstallPath");
    VC_REQUIRE(later && later->kind == vc::RegistryKind::expandable_string &&
               later->text == "C:\\Games\\World of Warcraft\\");
    return 0;
}
