/*
 * Reads each account's Auctionator saved-variables file, takes the global holding its price
 * database, and merges every database's last seven days into one realm, item and day map.
 * read_item accepts an item stored as a table or as text holding JSON or Lua table text, and
 * read_record keeps only the history entries whose day and price both parse, plus the current
 * price under "m". merge_database reads a whole database first to find its newest day, then copies
 * each item's days within the window. Because the merge only emplaces, a price already in the map
 * is never replaced. The map then becomes JSON arrays of [day, price] pairs.
 */
#include "game/auctionator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode_space.h"
#include "common/utf8.h"
#include "lua/reader.h"
#include "platform/files.h"

namespace vc {
namespace {

constexpr std::string_view kGlobal = "AUCTIONATOR_PRICE_DATABASE";
constexpr std::int64_t kMaxPrice = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kWindowDays = 7;

using DayPrices = std::map<std::int64_t, std::int64_t>;
// realm -> item -> day -> price
using PriceMap = std::map<std::string, std::map<std::string, DayPrices>, std::less<>>;

struct ItemPrices {
    DayPrices history;
    std::optional<std::int64_t> current;
};

struct StoredItem {
    std::string_view realm;  // keys borrowed from the database being read
    std::string_view item;
    ItemPrices prices;
};

// A day key: optional sign and decimal digits, fitting a signed 64-bit number.
std::optional<std::int64_t> parse_day(std::string_view key) {
    // from_chars accepts a leading '-' but not '+', so a '+' is removed here and must be followed
    // by a digit; this refuses "+" and "+-5".
    std::string_view digits = trim_unicode_space(key);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int64_t day = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), day);
    // A value outside the 64-bit range gives an error code, trailing text such as "12a" fails the
    // end check, and an empty key fails for lack of digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return day;
}

// A price: a finite number above 0, rounded half away from zero and held at most at the
// largest signed 64-bit value. A fraction that rounds to 0 is no price.
std::optional<std::int64_t> parse_price(Json const& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v == 0) return std::nullopt;
        return v > static_cast<std::uint64_t>(kMaxPrice) ? kMaxPrice : static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v <= 0) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // Zero and negatives are refused here; 0.4 passes but rounds to 0 and is refused below,
        // while 0.5 rounds to 1.
        if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
        double rounded = std::round(v);
        // 2^63 is exact as a double, and casting any rounded value at or above it would overflow,
        // so it is held at kMaxPrice.
        if (rounded >= 9223372036854775808.0) return kMaxPrice;
        auto price = static_cast<std::int64_t>(rounded);
        if (price <= 0) return std::nullopt;
        return price;
    }
    return std::nullopt;
}

ItemPrices read_record(Json const& record) {
    ItemPrices prices;
    if (auto h = record.find("h"); h != record.end() && h->is_object()) {
        for (auto const& [key, value] : h->items()) {
            auto day = parse_day(key);
            auto price = parse_price(value);
            // Each entry stands alone: one bad day or price drops only that entry, and two keys
            // that parse to the same day, such as "5" and "+5", leave a single price.
            if (day && price) prices.history[*day] = *price;
        }
    }
    // An "m" that is present but not a valid price leaves current empty.
    if (auto m = record.find("m"); m != record.end()) prices.current = parse_price(*m);
    return prices;
}

// An item stored as text holds its record as JSON or as Lua table text.
std::optional<Json> record_from_text(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    try {
        // With exceptions turned off, bad JSON gives a non-object value and falls through to the
        // Lua attempt; the catch covers any exception thrown anyway.
        Json parsed = Json::parse(trimmed.begin(), trimmed.end(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) return parsed;
    } catch (std::exception const&) {
    }
    // The Lua reader is tried only on text that begins with '{'.
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    LuaCursor cursor{trimmed, 0, 0};
    auto parsed = parse_lua(cursor);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<ItemPrices> read_item(Json const& value) {
    ItemPrices prices;
    if (value.is_object()) {
        prices = read_record(value);
    } else if (value.is_string()) {
        auto record = record_from_text(value.get_ref<std::string const&>());
        if (!record) return std::nullopt;
        prices = read_record(*record);
    } else {
        return std::nullopt;
    }
    // An item with neither history nor a current price counts as unreadable and is left out.
    if (prices.history.empty() && !prices.current) return std::nullopt;
    return prices;
}

// Adds one database's seven-day window to `merged`, keeping the prices already there.
void merge_database(Json const& database, PriceMap& merged) {
    if (!database.is_object()) return;
    std::vector<StoredItem> stored;
    std::optional<std::int64_t> newest;
    for (auto const& [realm, items] : database.items()) {
        // Top-level keys starting with "__" are not realms, and a realm whose value is not a table
        // is skipped.
        if (realm.starts_with("__") || !items.is_object()) continue;
        for (auto const& [item, value] : items.items()) {
            auto prices = read_item(value);
            if (!prices) continue;
            if (!prices->history.empty()) {
                // history is an ordered map, so rbegin gives the item's latest day.
                std::int64_t last = prices->history.rbegin()->first;
                newest = newest ? std::max(*newest, last) : last;
            }
            stored.push_back({realm, item, std::move(*prices)});
        }
    }
    // With no history in any item, the database adds nothing, not even items that have only a
    // current price.
    if (!newest) return;
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    // The window is the newest day and the six before it: newest 20000 gives first_day 19994. The
    // test keeps the subtraction from going below the lowest 64-bit value.
    std::int64_t first_day = *newest < kLowest + (kWindowDays - 1) ? kLowest : *newest - (kWindowDays - 1);

    for (auto const& entry : stored) {
        auto const& history = entry.prices.history;
        auto from = history.lower_bound(first_day);
        // Tested before the operator[] below, which would otherwise leave an empty entry for an
        // item that contributes nothing.
        if (from == history.end() && !entry.prices.current) continue;
        auto& days = merged[std::string(entry.realm)][std::string(entry.item)];
        if (from == history.end()) {
            // The current price is placed on the database's newest day, not the item's; emplace
            // keeps any price an earlier account put on that day.
            days.emplace(*newest, *entry.prices.current);
        } else {
            for (auto it = from; it != history.end(); ++it) days.emplace(it->first, it->second);
        }
    }
}

}  // namespace

std::optional<Json> read_auctionator_prices(std::span<AccountFiles const> accounts, bool enabled) {
    if (!enabled) return std::nullopt;
    PriceMap merged;
    for (auto const& account : accounts) {
        if (!account.auctionator_file) continue;
        auto bytes = read_file(*account.auctionator_file);
        if (!bytes) continue;
        // A file that is not valid UTF-8 is converted lossily and still read, not skipped.
        if (!is_valid_utf8(*bytes)) *bytes = utf8_lossy(*bytes);
        auto database = read_lua_global(*bytes, kGlobal);
        if (!database || !database->has_value()) continue;
        merge_database(**database, merged);
    }
    // Prices come out in ascending day order because each DayPrices is an ordered map.
    if (merged.empty()) return std::nullopt;

    Json result = Json::object();
    for (auto const& [realm, items] : merged) {
        Json& realm_json = result[realm];
        for (auto const& [item, days] : items) {
            Json pairs = Json::array();
            for (auto const& [day, price] : days) pairs.push_back(Json::array({day, price}));
            realm_json[item] = std::move(pairs);
        }
    }
    return result;
}

}  // namespace vc
