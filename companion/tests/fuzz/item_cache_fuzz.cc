// libFuzzer target for the item cache reader: the test a DBCache.bin must pass before it is
// sent, and the rows read from it. An accepted file must keep the header's promises, be
// refused once its last byte is gone, and stay accepted with one more entry appended, whose
// row then holds that entry's version.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "hotfix/cache_files.h"

namespace {

constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kEntryHeaderSize = 32;
// The first eight bytes of the SHA-256 of no bytes, read little-endian.
constexpr std::uint64_t kEmptyDataHash = 0x141cfc9842c4b0e3;

void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// An entry of no data with status 2 and the greatest stamp.
std::string newest_empty_entry(vc::RowId id) {
    std::string entry = "XFTH";
    append_u32(entry, 0);
    append_u32(entry, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
    append_u32(entry, 0);
    append_u32(entry, id.table);
    append_u32(entry, id.record);
    append_u32(entry, 0);
    entry.push_back('\x02');
    entry.append(3, '\0');
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes = vc::fuzz::bytes_of(data, size);
    auto const build = vc::check_cache_file(bytes);
    vc::CacheRows const rows = vc::read_cache_rows(bytes);  // reads what it can of any bytes
    if (!build) {
        VC_REQUIRE(!build.error().empty());
        return 0;
    }
    VC_REQUIRE(size >= kHeaderSize && bytes.starts_with("XFTH") && vc::read_u32(bytes, 4) == 9);
    VC_REQUIRE(*build == vc::read_u32(bytes, 8) && *build >= 70'000 && *build <= 999'999);
    VC_REQUIRE(rows.size() <= (size - kHeaderSize) / kEntryHeaderSize);
    if (size > kHeaderSize) VC_REQUIRE(!vc::check_cache_file(bytes.substr(0, size - 1)));

    // Header bytes nobody reads name the appended row, so that it may meet a row already there.
    vc::RowId const id{vc::read_u32(bytes, 12), vc::read_u32(bytes, 16)};
    std::string const longer = std::string(bytes) + newest_empty_entry(id);
    auto const longer_build = vc::check_cache_file(longer);
    VC_REQUIRE(longer_build && *longer_build == *build);
    vc::CacheRows expected = rows;
    expected[id] = vc::RowVersion{std::numeric_limits<std::int32_t>::max(), kEmptyDataHash};
    VC_REQUIRE(vc::read_cache_rows(longer) == expected);
    return 0;
}
