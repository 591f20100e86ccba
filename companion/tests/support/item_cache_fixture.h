#pragma once
// Small DBCache.bin files for the item-cache upload tests: the 44-byte header (magic, version
// 9, build) and one 32-byte header per row entry, all numbers little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace vc::test {

struct CacheRow {
    std::uint32_t table = 1;
    std::uint32_t record = 1;
    std::int32_t stamp = 1;
    std::string data;
};

inline void append_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A valid file of `build` holding the rows (status 1). `filler` fills the header's bytes that
// nobody reads, so that two files with the same rows can still differ as a whole.
inline std::string item_cache_file(std::vector<CacheRow> const& rows, std::uint32_t build = 80'000,
                                   char filler = '\0') {
    std::string out = "XFTH";
    append_le32(out, 9);
    append_le32(out, build);
    out.append(32, filler);
    for (auto const& row : rows) {
        out += "XFTH";
        append_le32(out, 0);
        append_le32(out, static_cast<std::uint32_t>(row.stamp));
        append_le32(out, 0);
        append_le32(out, row.table);
        append_le32(out, row.record);
        append_le32(out, static_cast<std::uint32_t>(row.data.size()));
        out.push_back('\x01');
        out.append(3, '\0');
        out += row.data;
    }
    return out;
}

}  // namespace vc::test
