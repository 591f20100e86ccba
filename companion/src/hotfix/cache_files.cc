/*
 * Finds each flavor's DBCache.bin under Cache/ADB/<locale> and parses files made of a 44-byte
 * header followed by a chain of entries, each a 32-byte header and then its data. check_cache_file
 * walks the chain strictly and gives the build, while read_cache_rows walks it leniently and keeps
 * each row's newest stamp and data hash. read_u32 checks no bounds, so each loop reads only inside
 * a header it has already measured.
 */
#include "hotfix/cache_files.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/digest.h"
#include "common/utf8.h"
#include "platform/windows_paths.h"

namespace vc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "XFTH";
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kEntryHeaderSize = 32;
constexpr std::uint32_t kVersion = 9;
constexpr std::uint32_t kLowestBuild = 70'000;
constexpr std::uint32_t kHighestBuild = 999'999;

// Exactly four ASCII letters, two lower-case then two upper-case, such as "enUS"; any other folder
// is skipped.
bool is_locale_name(std::string_view name) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    return name.size() == 4 && lower(name[0]) && lower(name[1]) && upper(name[2]) && upper(name[3]);
}

bool has_magic_at(std::string_view data, std::size_t offset) {
    return data.substr(offset, kMagic.size()) == kMagic;
}

std::int32_t read_i32(std::string_view data, std::size_t offset) {
    return static_cast<std::int32_t>(read_u32(data, offset));
}

// The entry's data length: negative sizes count as 0.
std::size_t entry_size(std::string_view data, std::size_t entry) {
    // The size sits in bytes 24 to 27 of the entry header. Read as signed, a size of -5 becomes 0,
    // so the walk steps over the header alone.
    return static_cast<std::size_t>(std::max<std::int32_t>(read_i32(data, entry + 24), 0));
}

std::uint64_t row_hash(std::string_view bytes) {
    auto digest = sha256(bytes);
    std::uint64_t hash = 0;
    // Digest byte 0 lands lowest, so digest bytes 01 02 … 08 give 0x0807060504030201.
    for (int i = 7; i >= 0; --i) hash = (hash << 8) | digest[static_cast<std::size_t>(i)];
    return hash;
}

void add_flavor_caches(Flavor const& flavor, std::vector<ItemCache>& out) {
    std::error_code ec;
    fs::directory_iterator it(resolve_ignoring_case(flavor.path, "Cache/ADB"), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // the listing cannot go on past a failed step
        auto raw = it->path().filename().u8string();
        std::string name = utf8_lossy(std::string_view(reinterpret_cast<char const*>(raw.data()), raw.size()));
        if (!is_locale_name(name)) continue;
        // The file name is matched without regard to case, and only a regular file counts, so a
        // folder named DBCache.bin is left out.
        fs::path file = resolve_ignoring_case(it->path(), "DBCache.bin");
        std::error_code file_ec;
        if (!fs::is_regular_file(file, file_ec)) continue;
        out.push_back(ItemCache{flavor.name + "/" + name, name, file});
    }
}

}  // namespace

std::uint32_t read_u32(std::string_view data, std::size_t offset) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + i])); };
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

std::vector<ItemCache> find_item_caches(std::vector<Flavor> const& flavors) {
    std::vector<ItemCache> caches;
    for (auto const& flavor : flavors) {
        std::vector<ItemCache> found;
        try {
            add_flavor_caches(flavor, found);
        } catch (std::exception const&) {
            // A name the platform cannot convert: keep what this flavor gave so far.
        }
        // Appended after the catch, so the caches found before an exception are kept.
        caches.insert(caches.end(), found.begin(), found.end());
    }
    std::stable_sort(caches.begin(), caches.end(),
                     [](ItemCache const& a, ItemCache const& b) { return a.key < b.key; });
    return caches;
}

Result<std::uint32_t> check_cache_file(std::string_view data) {
    std::size_t const length = data.size();
    if (length < kHeaderSize || !has_magic_at(data, 0)) return failure("not a DBCache.bin");
    std::uint32_t const version = read_u32(data, 4);
    if (version != kVersion) {
        return failure("DBCache.bin version " + std::to_string(version) + ": only version 9 is known");
    }
    std::uint32_t const build = read_u32(data, 8);
    if (build < kLowestBuild || build > kHighestBuild) {
        return failure("build " + std::to_string(build) + " is not a Velmora build the site takes");
    }
    std::size_t p = kHeaderSize;
    // A walk stopped by missing magic or a partial header leaves p short of length, which fails
    // below.
    while (p + kEntryHeaderSize <= length) {
        if (!has_magic_at(data, p)) break;
        // The high bit of the size's last byte is its sign bit, so read_u32 below only ever reads
        // sizes below 2^31.
        if (static_cast<unsigned char>(data[p + 27]) & 0x80) {
            return failure("an entry at byte " + std::to_string(p) + " has a negative size");
        }
        // For example, an entry at 44 with size 10 puts the next at 86. A size running past the
        // end leaves p above length.
        p += kEntryHeaderSize + read_u32(data, p + 24);
    }
    if (p != length) {
        return failure("the entries stop at byte " + std::to_string(p) + " of " + std::to_string(length));
    }
    return build;
}

CacheRows read_cache_rows(std::string_view data) {
    CacheRows rows;
    std::size_t const length = data.size();
    std::size_t p = kHeaderSize;
    while (p + kEntryHeaderSize <= length && has_magic_at(data, p)) {
        std::int32_t const stamp = read_i32(data, p + 8);
        RowId const id{read_u32(data, p + 16), read_u32(data, p + 20)};
        auto const status = static_cast<unsigned char>(data[p + 28]);
        // substr clips a size running past the end to the bytes left, so p then lands exactly on
        // length and the loop ends.
        std::string_view const body = data.substr(p + kEntryHeaderSize, entry_size(data, p));
        if (status == 1 || status == 2) {
            auto held = rows.find(id);
            if (held == rows.end()) {
                rows.emplace(id, RowVersion{stamp, row_hash(body)});
            } else if (held->second.stamp <= stamp) {
                held->second = RowVersion{stamp, row_hash(body)};
            }
        }
        p += kEntryHeaderSize + body.size();
    }
    return rows;
}

}  // namespace vc
