#pragma once
// The record of the rows of one item cache that the site has taken, kept in the data folder
// as hotfix/<safe key>.bin: "VCR1", the build (u32 LE), then 20 bytes per row in ascending
// (table, record) order: table u32, record u32, stamp i32, hash u64, all little-endian.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "hotfix/cache_files.h"

namespace vc {

struct SentRows {
    std::uint32_t build = 0;  // the build of the file these rows came from
    CacheRows rows;
};

// data_dir()/hotfix/<key>.bin with every character but an ASCII letter, digit or "-" turned
// into one "_" (one per character, whatever its UTF-8 length). Asks data_dir anew each call.
std::filesystem::path sent_rows_path(std::string_view key);

// The record of that item cache; nullopt when the file is missing, unreadable or malformed,
// the same as for an item cache never sent.
std::optional<SentRows> load_sent_rows(std::string_view key);

// Replaces the record file whole (a reader sees the old record or the new one). On failure
// the earlier record, if any, is unchanged.
Result<void> save_sent_rows(std::string_view key, std::uint32_t build, CacheRows const& rows);

// The rows to record after the site took a file of `build`: old's rows when old is of the
// same build (else none), each overlaid by the new row unless the held stamp is greater.
CacheRows merge_rows(std::uint32_t build, CacheRows const& new_rows, std::optional<SentRows> const& old);

}  // namespace vc
