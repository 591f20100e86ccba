#pragma once
// The game's item cache files (DBCache.bin): where they are, whether one may be sent, and
// which rows it holds. The rows only decide whether a file goes up; the whole file is sent.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "game/types.h"

namespace vc {

// One found item cache: flavor folder/Cache/ADB/<locale>/DBCache.bin.
struct ItemCache {
    std::string key;     // flavor name, "/", locale, e.g. "_retail_/enUS"
    std::string locale;  // two lower-case then two upper-case ASCII letters, e.g. "enUS"
    std::filesystem::path path;
};

// A row of one of the game's data tables; ordered by table, then record (both unsigned).
struct RowId {
    std::uint32_t table = 0;
    std::uint32_t record = 0;
    friend auto operator<=>(RowId const&, RowId const&) = default;
};

struct RowVersion {
    std::int32_t stamp = 0;  // a greater stamp is a newer row
    std::uint64_t hash = 0;  // first eight bytes of the SHA-256 of the row's data, little-endian
    friend bool operator==(RowVersion const&, RowVersion const&) = default;
};

// Iterates in ascending (table, record) order, the order of the record file.
using CacheRows = std::map<RowId, RowVersion>;

// The item caches of every flavor, sorted by the bytes of `key` (stable for equal keys).
// Never fails: a flavor whose Cache/ADB cannot be listed, and a locale folder without a
// DBCache.bin regular file, are left out without a message.
std::vector<ItemCache> find_item_caches(std::vector<Flavor> const& flavors);

// The file's build when the header is sound and its entries end exactly at the end of the
// data; otherwise one of the fixed failure texts (the caller puts "<key>: " before it).
Result<std::uint32_t> check_cache_file(std::string_view data);

// The rows of data that check_cache_file accepted (status 1 or 2 only). Of two entries for
// one row the later wins unless its stamp is lower. On other data it reads what it can.
CacheRows read_cache_rows(std::string_view data);

// The four bytes at `offset` read little-endian; the caller keeps offset + 4 <= data.size().
std::uint32_t read_u32(std::string_view data, std::size_t offset);

}  // namespace vc
