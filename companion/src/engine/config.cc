/*
 * Reads and writes config.json and chooses the site base. Reading goes through the strict JSON
 * reader and read_record, which passes each present field to read_field by its index in kFields.
 * config_text writes members using the same indices, so kFields, the switch and the writer must
 * stay in step. Any failure while reading gives nullopt, and parse_config turns that into default
 * settings. The token is unprotected when read and protected again before it is written.
 */
#include "engine/config.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <optional>

#include "build_info.h"
#include "common/json.h"
#include "common/json_record.h"
#include "common/unicode_space.h"
#include "common/utf8.h"
#include "engine/data_file.h"
#include "platform/token_protection.h"

namespace vc {
namespace {

constexpr std::array<std::string_view, 8> kFields = {
    "game_dir", "flavor", "site", "install", "token", "auctionator", "paused", "send_hotfix",
};

Result<void> read_field(Config& config, std::size_t index, Json const& value) {
    switch (index) {
        case 0: {
            std::optional<std::string> dir;
            if (auto read = store_optional(value, json_text, dir); !read) return read;
            // The path is cleared first, so a null game_dir leaves no earlier value behind.
            config.game_dir.reset();
            if (dir) config.game_dir = std::filesystem::path(*dir);
            return success();
        }
        case 1: return store_optional(value, json_text, config.flavor);
        case 2: return store_optional(value, json_text, config.site);
        case 3: return store_optional(value, json_text, config.install);
        case 4: {
            if (auto read = store_optional(value, json_text, config.token); !read) return read;
            // A token is turned back into clear text only when it has the protected form; any
            // other string is kept as given.
            if (config.token && is_protected_token(*config.token)) config.token = unprotect_token(*config.token);
            return success();
        }
        case 5: return store(json_bool(value), config.auctionator);
        case 6: return store(json_bool(value), config.paused);
        // This default case is index 7, send_hotfix, since read_record passes only indices of
        // kFields.
        default: return store(json_bool(value), config.send_hotfix);
    }
}

// The settings in `bytes`, or nullopt when they are no usable config.json.
std::optional<Config> read_config(std::string_view bytes) {
    try {
        auto document = read_strict_json(bytes);
        if (!document) return std::nullopt;
        Config config;
        // No field is required, but a repeated key, whether or not it names a field, makes the
        // file unusable.
        RecordShape shape{kFields, false, true};
        auto read = read_record(*document, document->root, shape,
                                [&](std::size_t index, Json const& value) { return read_field(config, index, value); });
        if (!read) return std::nullopt;
        return config;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

}  // namespace

Config parse_config(std::string_view bytes) {
    return read_config(bytes).value_or(Config{});
}

Config load_config() {
    return load_data_file<Config>("config.json", read_config);
}

Result<std::string> config_text(Config const& config) {
    // A path whose bytes are not valid UTF-8 is refused, and saving fails, rather than writing it
    // into a JSON string.
    if (config.game_dir && !is_valid_utf8(config.game_dir->native())) {
        return failure("path contains invalid UTF-8 characters");
    }
    std::optional<std::string> stored_token;
    if (config.token) {
        // Never the clear token in the file: when it cannot be protected, the file says null.
        if (auto sealed = protect_token(*config.token)) stored_token = std::move(*sealed);
    }
    std::optional<std::string> game_dir;
    if (config.game_dir) game_dir = config.game_dir->native();

    std::string out;
    out.reserve(128);
    PrettyRecord record(out, 0);
    auto text_member = [&](std::size_t index, std::optional<std::string> const& text) {
        record.member(kFields[index]);
        append_optional_text(out, text);
    };
    auto flag_member = [&](std::size_t index, bool value) {
        record.member(kFields[index]);
        out += value ? "true" : "false";
    };
    text_member(0, game_dir);
    text_member(1, config.flavor);
    text_member(2, config.site);
    text_member(3, config.install);
    text_member(4, stored_token);
    flag_member(5, config.auctionator);
    flag_member(6, config.paused);
    flag_member(7, config.send_hotfix);
    record.close();
    return out;
}

Result<void> save_config(Config const& config) {
    try {
        auto text = config_text(config);
        if (!text) return text.failure();
        return replace_data_file("config.json", *text);
    } catch (std::exception const& error) {
        return failure(error.what());
    }
}

std::string site_base(Config const& config) {
    std::string_view candidate;
    char const* env = std::getenv("VC_SITE");
    // VC_SITE is used when it is valid UTF-8 and not only white space. Otherwise config.site is
    // used, and failing that the built-in site.
    if (env != nullptr && is_valid_utf8(env)) candidate = trim_unicode_space(env);
    if (candidate.empty() && config.site) candidate = trim_unicode_space(*config.site);
    if (candidate.empty()) candidate = kBuiltinSite;
    candidate = trim_unicode_space(candidate);
    while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
    return std::string(candidate);
}

}  // namespace vc
