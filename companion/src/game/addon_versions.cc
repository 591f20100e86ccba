/*
 * Finds two version strings by scanning text directly, without running Lua: toc_version reads line
 * by line until a line begins with the version marker, and pack_version tests each occurrence of
 * the word version for a whole-word match followed by an assignment of quoted text. The two
 * helpers in the anonymous namespace serve only pack_version's checks of the bytes around each
 * match.
 */
#include "game/addon_versions.h"

#include "common/unicode_space.h"

namespace vc {
namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

}  // namespace

std::optional<std::string> toc_version(std::string_view text) {
    constexpr std::string_view prefix = "## Version:";
    std::size_t pos = 0;
    // Using <= lets an empty last line after a final LF be tested; once the last line is read, pos
    // becomes size + 1 and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_space(line);
        if (line.starts_with(prefix)) {
            return std::string(trim_unicode_space(line.substr(prefix.size())));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> pack_version(std::string_view text) {
    constexpr std::string_view key = "version";
    for (std::size_t found = text.find(key); found != std::string_view::npos;
         found = text.find(key, found + key.size())) {
        // A match preceded by a letter, digit or underscore is part of a longer name such as
        // myversion, so it is skipped and the search resumes after it.
        if (found > 0 && is_word_byte(text[found - 1])) continue;

        std::size_t pos = found + key.size();
        // In ["version"] the closing quote, optional space and ']' are stepped over so the '='
        // test below applies; the opening '[' and quote before the key are not checked.
        if (pos < text.size() && is_quote(text[pos])) {
            std::size_t after = skip_unicode_space(text, pos + 1);
            if (after < text.size() && text[after] == ']') pos = after + 1;
        }
        pos = skip_unicode_space(text, pos);
        if (pos >= text.size() || text[pos] != '=') continue;

        pos = skip_unicode_space(text, pos + 1);
        if (pos >= text.size()) return std::nullopt;
        char quote = text[pos];
        if (!is_quote(quote)) continue;

        std::size_t close = text.find(quote, pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(text.substr(pos + 1, close - pos - 1));
    }
    return std::nullopt;
}

}  // namespace vc
