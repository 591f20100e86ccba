// Names found as Windows finds them, on a file system that tells case apart.

#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/windows_paths.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

constexpr char32_t kLastOfTheBasicPlane = 0xFFFF;

// The code point that starts at bytes[i] of well-formed UTF-8; moves i past it.
char32_t next_code_point(std::string_view bytes, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[k])); };
    char32_t const lead = byte(i);
    std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3Fu);
    i += length;
    return c;
}

// The form in which two names that Wine takes for the same name are equal. A UTF-8 form never
// equals the form of a name that is not UTF-8, which keeps its invalid bytes.
std::string folded(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    if (!is_valid_utf8(name)) {
        for (char c : name) key.push_back(ascii_lower(c));
        return key;
    }
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = next_code_point(name, i);
        if (c <= kLastOfTheBasicPlane) {
            auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
            if (upper <= kLastOfTheBasicPlane) c = upper;
        }
        append_utf8(key, c);
    }
    return key;
}

// The entry of `folder` that `name` finds; nothing when there is none or the folder cannot
// be read.
std::optional<fs::path> find_entry(fs::path const& folder, fs::path const& name) {
    std::error_code ec;
    fs::path exact = folder / name;
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;

    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return std::nullopt;
    std::string const wanted = folded(name.native());
    std::optional<std::string> best;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // the listing cannot go on past a failed step
        std::string entry = it->path().filename().native();
        if ((!best || entry < *best) && folded(entry) == wanted) best = std::move(entry);
    }
    if (!best) return std::nullopt;
    return folder / *best;
}

}  // namespace

fs::path resolve_ignoring_case(fs::path const& base, fs::path const& relative) {
    fs::path out = base;
    bool found = true;  // false once a name matched nothing: nothing below it exists either
    for (fs::path const& name : relative.relative_path()) {
        if (name.empty()) continue;
        if (found && name != "." && name != "..") {
            if (auto entry = find_entry(out, name)) {
                out = std::move(*entry);
                continue;
            }
            found = false;
        }
        out /= name;
    }
    return out;
}

}  // namespace vc
