// Uploaded.lua: one line that tells the add-on which batches the site holds.

#include "engine/uploaded_lua.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "build_info.h"
#include "common/utf8.h"
#include "engine/engine.h"
#include "game/discovery.h"
#include "game/flavor.h"
#include "lua/reader.h"
#include "platform/files.h"
#include "platform/windows_paths.h"

namespace vc {
namespace {

using IdSet = std::set<std::string>;

constexpr std::int64_t kRetentionSeconds = 2'592'000;  // 30 days
constexpr std::int64_t kRewriteSeconds = 43'200;       // 12 hours
constexpr std::string_view kGlobal = "Velmora_Uploaded";
constexpr std::string_view kWriter = "companion";

// What an earlier Uploaded.lua says, when it was a table.
struct OldFile {
    IdSet ids;  // keys of `batches` whose value is true
    std::string by;
    std::string companion;
    std::int64_t at = 0;
};

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string text_or_empty(Json const& object, char const* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A number as a signed 64-bit time: integers as they are, fractions cut toward zero, both
// held within the signed range; anything else 0.
std::int64_t time_or_zero(Json const& object, char const* key) {
    auto found = object.find(key);
    if (found == object.end()) return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    switch (found->type()) {
        case Json::value_t::number_integer: return found->get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto value = found->get<std::uint64_t>();
            return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
        }
        case Json::value_t::number_float: {
            double value = std::trunc(found->get<double>());
            // 2^63 is exactly representable; everything at or above it is out of range.
            if (value >= 9223372036854775808.0) return kMax;
            if (value <= static_cast<double>(kMin)) return kMin;
            return static_cast<std::int64_t>(value);
        }
        default: return 0;
    }
}

// The file at `path` when it reads as UTF-8 text whose Velmora_Uploaded is a table with keys.
std::optional<OldFile> read_old_file(std::filesystem::path const& path) {
    auto bytes = read_file(path);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    auto value = read_lua_global(*bytes, kGlobal);
    if (!value || !value->has_value() || !(*value)->is_object()) return std::nullopt;
    Json const& table = **value;
    OldFile old;
    if (auto batches = table.find("batches"); batches != table.end() && batches->is_object()) {
        for (auto const& [id, listed] : batches->items()) {
            if (listed.is_boolean() && listed.get<bool>()) old.ids.insert(id);
        }
    }
    old.by = text_or_empty(table, "by");
    old.companion = text_or_empty(table, "companion");
    old.at = time_or_zero(table, "at");
    return old;
}

// 0 <= now - at < 12 hours, without overflowing for any `at` (now is never negative).
bool is_recent(std::int64_t at, std::int64_t now) {
    return at <= now && at > now - kRewriteSeconds;
}

// Drops the entries the add-on no longer holds whose time is more than the retention before
// `now`, or after `now`: a time stamped while the clock was ahead keeps nothing longer.
template <class Map, class TimeOf>
void prune(Map& map, IdSet const& present, std::int64_t now, TimeOf time_of) {
    std::int64_t const limit = now - kRetentionSeconds;
    std::erase_if(map, [&](auto const& entry) {
        std::int64_t const at = time_of(entry.second);
        return (at < limit || at > now) && !present.contains(entry.first);
    });
}

}  // namespace

bool is_usual_batch_id(std::string_view id) {
    std::size_t hyphen = id.find('-');
    if (hyphen == std::string_view::npos) return false;
    return is_digits(id.substr(0, hyphen), 9, 11) && is_digits(id.substr(hyphen + 1), 1, 6);
}

std::string uploaded_lua_text(std::int64_t at, IdSet const& ids) {
    std::string out = "Velmora_Uploaded = { at = ";
    out += std::to_string(at);
    out += ", by = \"companion\", companion = ";
    out += lua_string_literal(kVersion);
    out += ", batches = ";
    bool any = false;
    for (auto const& id : ids) {
        if (!is_usual_batch_id(id)) continue;
        out += any ? ", [" : "{ [";
        out += lua_string_literal(id);
        out += "] = true";
        any = true;
    }
    out += any ? " } }\n" : "{} }\n";
    return out;
}

std::vector<std::filesystem::path> write_uploaded_lua(Engine& engine) {
    std::vector<std::filesystem::path> written;
    try {
        IdSet present;
        for (auto const& [path, seen] : engine.seen_addon_files) present.insert(seen.ids.begin(), seen.ids.end());

        std::int64_t const pruned_at = engine.clock->unix_now();
        prune(engine.state.uploaded, present, pruned_at, [](std::int64_t at) { return at; });
        prune(engine.state.bad, present, pruned_at, [](BadBatch const& bad) { return bad.at; });
        save_engine_state(engine);

        std::int64_t now = engine.clock->unix_now();
        IdSet uploaded;
        for (auto const& [id, at] : engine.state.uploaded) uploaded.insert(uploaded.end(), id);

        for (Flavor const& flavor : engine.game.flavors) {
            if (!flavor.addon_installed) continue;
            try {
                std::filesystem::path path = resolve_ignoring_case(addon_dir(flavor.path), "Data/Uploaded.lua");
                auto old = read_old_file(path);
                IdSet ids = uploaded;
                if (old) {
                    for (auto const& id : old->ids) {
                        if (present.contains(id)) ids.insert(id);
                    }
                    if (old->ids == ids && old->by == kWriter && old->companion == kVersion &&
                        is_recent(old->at, now)) {
                        continue;
                    }
                }
                if (write_atomic(path, uploaded_lua_text(now, ids))) written.push_back(std::move(path));
            } catch (std::exception const&) {
                // This flavor is skipped like a failed write; the others are still handled.
            }
        }
    } catch (std::exception const&) {
        // Out of memory while pruning: the call never fails, and the files stay as they were.
    }
    return written;
}

}  // namespace vc
