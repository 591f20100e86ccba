/*
 * Keeps, per key, the cache rows already sent and the build they came from, in one small binary
 * file each. sent_rows_path maps a key to its file, save_sent_rows writes the build and rows in a
 * fixed little-endian layout in one atomic write, and load_sent_rows reads that layout back,
 * giving nullopt for any read error or bad size. merge_rows combines a loaded record, passed as
 * `old`, with newly taken rows to give the rows for the next save.
 */
#include "hotfix/sent_rows.h"

#include <exception>
#include <string>
#include <utility>

#include "common/utf8.h"
#include "platform/files.h"

namespace vc {

namespace {

constexpr std::string_view kTag = "VCR1";
// The 4-byte tag plus the 4-byte build.
constexpr std::size_t kPrefixSize = 8;
// table 4 + record 4 + stamp 4 + hash 8 bytes.
constexpr std::size_t kRowSize = 20;

bool is_safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// One "_" per character: invalid UTF-8 first becomes U+FFFD, one character per bad sequence.
std::string safe_key(std::string_view key) {
    std::string text = utf8_lossy(key);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(is_safe_char(text[i]) ? text[i] : '_');
        } else if ((c & 0xC0) != 0x80) {
            out.push_back('_');  // the lead byte of a multi-byte character; its tail is skipped
        }
    }
    return out;
}

void append_u32(std::string& out, std::uint32_t value) {
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t read_u64(std::string_view data, std::size_t offset) {
    // The low half comes first, matching append_u64.
    return static_cast<std::uint64_t>(read_u32(data, offset)) |
           (static_cast<std::uint64_t>(read_u32(data, offset + 4)) << 32);
}

}  // namespace

std::filesystem::path sent_rows_path(std::string_view key) {
    // The sanitized key holds only letters, digits, '-' and '_', so it cannot contain a path
    // separator or a dot.
    return data_dir() / "hotfix" / (safe_key(key) + ".bin");
}

std::optional<SentRows> load_sent_rows(std::string_view key) {
    std::string bytes;
    try {
        auto read = read_file(sent_rows_path(key));
        if (!read) return std::nullopt;
        bytes = std::move(*read);
    } catch (std::exception const&) {
        return std::nullopt;
    }
    std::string_view data = bytes;
    // The rows must fill whole 20-byte slots: 68 bytes (8 + 3 × 20) gives three rows, 69 is
    // rejected, and exactly 8 bytes gives a build with no rows.
    if (data.size() < kPrefixSize || data.substr(0, 4) != kTag || (data.size() - kPrefixSize) % kRowSize != 0) {
        return std::nullopt;
    }
    SentRows sent;
    sent.build = read_u32(data, 4);
    for (std::size_t p = kPrefixSize; p < data.size(); p += kRowSize) {
        RowId const id{read_u32(data, p), read_u32(data, p + 4)};
        // A repeated id keeps its last row; the stamp's bits are read back as a signed value.
        sent.rows[id] = RowVersion{static_cast<std::int32_t>(read_u32(data, p + 8)), read_u64(data, p + 12)};
    }
    return sent;
}

Result<void> save_sent_rows(std::string_view key, std::uint32_t build, CacheRows const& rows) {
    std::string bytes;
    bytes.reserve(kPrefixSize + kRowSize * rows.size());
    bytes.append(kTag);
    append_u32(bytes, build);
    for (auto const& [id, version] : rows) {
        append_u32(bytes, id.table);
        append_u32(bytes, id.record);
        // A negative stamp is stored as its unsigned bit pattern and restored by the cast on load.
        append_u32(bytes, static_cast<std::uint32_t>(version.stamp));
        append_u64(bytes, version.hash);
    }
    try {
        return write_atomic(sent_rows_path(key), bytes);
    } catch (std::exception const& e) {
        return failure(e.what());
    }
}

CacheRows merge_rows(std::uint32_t build, CacheRows const& new_rows, std::optional<SentRows> const& old) {
    CacheRows merged;
    // With no record, or one of another build, merging starts empty, so the rows of a different
    // build are dropped.
    if (old && old->build == build) merged = old->rows;
    for (auto const& [id, version] : new_rows) {
        auto [held, inserted] = merged.try_emplace(id, version);
        // An equal stamp lets the new row win; a held stamp of 5 against a new 3 keeps the held
        // row.
        if (!inserted && held->second.stamp <= version.stamp) held->second = version;
    }
    return merged;
}

}  // namespace vc
