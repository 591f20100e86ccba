#include "app/tray/page_call.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace vc {
namespace {

// The UTF-16 unit of the \uXXXX escape at `at` (the backslash), when there is one.
std::optional<std::uint16_t> escaped_unit(std::string_view json, std::size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
    std::uint16_t unit = 0;
    char const* digits = json.data() + at + 2;
    auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
    if (error != std::errc{} || end != digits + 4) return std::nullopt;
    return unit;
}

bool is_high_surrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A string of the page's script may hold a lone surrogate (\ud800 without its pair): no
// Unicode text, and no JSON the reader takes. Such a string value becomes null, so that taking
// it as an argument fails as for any value that is not a text; in a member name the lone
// surrogate becomes U+FFFD (no argument has such a name).
std::string texts_only(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    std::size_t i = 0;
    while (i < json.size()) {
        if (json[i] != '"') {
            out += json[i++];
            continue;
        }
        std::string token(1, json[i++]);
        bool lone = false;
        while (i < json.size() && json[i] != '"') {
            std::size_t length = json[i] == '\\' && i + 1 < json.size() ? 2 : 1;
            if (auto unit = escaped_unit(json, i)) {
                length = 6;
                auto next = escaped_unit(json, i + 6);
                if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
                    length = 12;
                } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
                    lone = true;
                    token += "\\ufffd";
                    i += length;
                    continue;
                }
            }
            token.append(json.substr(i, length));
            i += length;
        }
        if (i < json.size()) token += json[i++];
        std::size_t after = json.find_first_not_of(" \t\n\r", i);
        bool name = after != std::string_view::npos && json[after] == ':';
        out += lone && !name ? "null" : token;
    }
    return out;
}

}  // namespace

PageArguments::PageArguments(PageCall const& call) : command_(call.command) {
    auto parsed = Json::parse(texts_only(call.arguments_json), nullptr, false);
    if (parsed.is_object()) object_ = std::move(parsed);
}

Json const* PageArguments::find(std::string_view name) const {
    if (!object_.is_object()) return nullptr;
    auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
}

Result<std::string> PageArguments::text(std::string_view name) const {
    Json const* value = find(name);
    if (value == nullptr) return failure("command " + command_ + ": missing argument " + std::string(name));
    if (!value->is_string())
        return failure("command " + command_ + ": argument " + std::string(name) + " must be a text");
    return value->get<std::string>();
}

Result<bool> PageArguments::flag(std::string_view name) const {
    Json const* value = find(name);
    if (value == nullptr) return failure("command " + command_ + ": missing argument " + std::string(name));
    if (!value->is_boolean()) {
        return failure("command " + command_ + ": argument " + std::string(name) + " must be a boolean");
    }
    return value->get<bool>();
}

}  // namespace vc
