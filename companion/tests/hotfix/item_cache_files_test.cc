/*
 * Tests the item-cache file helpers on disk and in memory. find_item_caches walks each flavor's
 * Cache/ADB tree for locale folders that hold DBCache.bin. check_cache_file validates the header
 * and the chain of entries, then returns the build. read_cache_rows turns the accepted entries
 * into (table, record) rows, each with a stamp and a data hash. Those rows then pass through the
 * per-key record file below VC_HOME/hotfix (save_sent_rows, load_sent_rows) and through
 * merge_rows, which combines a fresh read with the saved record. Fixtures are built byte by byte
 * with put_u32 and cache_bytes, so every byte offset in an expected message can be traced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "hotfix/cache_files.h"
#include "hotfix/sent_rows.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

// One entry of a DBCache.bin fixture. `size` overrides the size field (the data stays as given).
struct Entry {
    // The stamp is signed here and written through a uint32 cast, so -3 lands as its
    // two's-complement bits, and read_cache_rows gives it back as -3.
    std::int32_t stamp = 1;
    std::uint32_t table = 1;
    std::uint32_t record = 1;
    std::string data;
    std::uint8_t status = 1;
    // When set, the size field disagrees with the data actually appended. This lets an entry claim
    // more bytes than the file holds (100 against 24), or claim 0xFFFFFFFF, which the check reads
    // as a negative size.
    std::optional<std::uint32_t> size = std::nullopt;
    // Written at the start of every entry; the "XFTX" case shows that any other four bytes end the
    // chain of entries there.
    std::string magic = "XFTH";
};

// Little-endian, low byte first: 80'000 (0x00013880) is written as 80 38 01 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Lays out a 44-byte file header (tag, version, build, 32 fill bytes), then for each entry a
// 32-byte header followed by its data. An entry with 8 data bytes therefore spans 40 bytes, and a
// second entry starts at byte 84. With the defaults the file is version 9, build 80'000, which
// check_cache_file accepts.
std::string cache_bytes(std::vector<Entry> const& entries, std::uint32_t build = 80'000, std::uint32_t version = 9) {
    std::string out = "XFTH";
    put_u32(out, version);
    put_u32(out, build);
    out.append(32, '\x5a');
    for (auto const& e : entries) {
        out += e.magic;
        // Fill bytes sit between the fields, so the fields lie at fixed offsets from the entry
        // start: stamp at 8, table at 16, record at 20, size at 24 and status at 28.
        out.append(4, '\x11');
        put_u32(out, static_cast<std::uint32_t>(e.stamp));
        out.append(4, '\x22');
        put_u32(out, e.table);
        put_u32(out, e.record);
        // Without an override the size matches the appended data, so the entry ends exactly where
        // the next one begins.
        put_u32(out, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
        out.push_back(static_cast<char>(e.status));
        out.append(3, '\x33');
        out += e.data;
    }
    return out;
}

// The row hash as the record file stores it: the digest's first eight bytes, little-endian.
std::uint64_t hash_of(std::string_view data) {
    auto digest = sha256(data);
    std::uint64_t h = 0;
    // Reading digest bytes 7 down to 0 leaves byte 0 in the lowest position. For "abc", the bytes
    // ba 78 16 bf 8f 01 cf ea give 0xeacf018fbf1678ba, the value the ReadCacheRows test expects.
    for (int i = 7; i >= 0; --i) h = (h << 8) | digest[static_cast<std::size_t>(i)];
    return h;
}

// ---- find_item_caches

Flavor flavor(std::string name, fs::path path) {
    // Only the name and path are set; every other Flavor field keeps its default.
    Flavor f;
    f.name = std::move(name);
    f.path = std::move(path);
    return f;
}

// Only enUS survives. The other names fail the two-lowercase, two-uppercase pattern or its length.
// deDE's DBCache.bin is a folder and frFR has no file. _beta_ has no ADB folder, _ptr_ is empty
// and _gone_ does not exist. None of these is reported as an error, only skipped.
TEST(FindItemCaches, KeepsOnlyLocaleFoldersWithACacheFile) {
    test::TempDir game;
    fs::path adb = game / "_retail_" / "Cache" / "ADB";
    for (char const* name : {"enUS", "enus", "EnUS", "enUSx", "enU", "e1US"}) {
        test::write_file(adb / name / "DBCache.bin", "x");
    }
    fs::create_directories(adb / "deDE" / "DBCache.bin");  // a folder of that name
    fs::create_directories(adb / "frFR");                  // no file at all
    test::write_file(game / "_beta_" / "Cache" / "other.txt", "no ADB folder here");
    fs::create_directories(game / "_ptr_");

    std::vector<Flavor> flavors = {
        flavor("_beta_", game / "_beta_"),
        flavor("_retail_", game / "_retail_"),
        flavor("_ptr_", game / "_ptr_"),
        flavor("_gone_", game / "_gone_"),
    };
    auto caches = find_item_caches(flavors);
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_EQ(caches[0].key, "_retail_/enUS");
    EXPECT_EQ(caches[0].locale, "enUS");
    EXPECT_EQ(caches[0].path, adb / "enUS" / "DBCache.bin");
}

// Cache, ADB and DBCache.bin are matched in any case, but the locale folder must keep its own
// letter pattern, so ENUS is skipped. The returned path keeps the spelling found on disk.
TEST(FindItemCaches, FindsTheFoldersAndTheFileInAnyCaseAndLocalesOnlyByTheirOwnName) {
    test::TempDir game;
    fs::path adb = game / "_retail_" / "cache" / "Adb";
    test::write_file(adb / "enUS" / "dbcache.BIN", "x");
    test::write_file(adb / "ENUS" / "DBCache.bin", "x");  // not a locale name
    auto caches = find_item_caches({flavor("_retail_", game / "_retail_")});
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_EQ(caches[0].key, "_retail_/enUS");
    EXPECT_EQ(caches[0].path, adb / "enUS" / "dbcache.BIN");
}

// Keys compare as bytes, so "_classic_" sorts before "_retail_" ('c' < 'r') and "deDE" before
// "enUS", even though retail was passed first.
TEST(FindItemCaches, SortsByKeyBytesWhateverTheFlavorOrder) {
    test::TempDir game;
    for (char const* flavor : {"_retail_", "_classic_"}) {
        for (char const* locale : {"enUS", "deDE"}) {
            test::write_file(game / flavor / "Cache" / "ADB" / locale / "DBCache.bin", "x");
        }
    }
    std::vector<Flavor> flavors = {
        flavor("_retail_", game / "_retail_"),
        flavor("_classic_", game / "_classic_"),
    };
    std::vector<std::string> keys;
    for (auto const& c : find_item_caches(flavors)) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"_classic_/deDE", "_classic_/enUS", "_retail_/deDE", "_retail_/enUS"}));
}

// ---- check_cache_file

TEST(CheckCacheFile, AcceptsOrNamesTheFirstFault) {
    std::string header = cache_bytes({});
    // Sixteen bytes after the header are fewer than the 32 an entry header needs, so the chain
    // stops at 44.
    std::string sixty = header + std::string(16, '\0');
    std::string no_magic = header;
    // Changing the tag's second byte means the file no longer starts with "XFTH".
    no_magic[1] = 'G';
    // A size of 0xFFFFFFFF is read as signed -1.
    Entry negative{.data = "abcd", .size = 0xFFFFFFFFu};
    // The file is 44 + 32 + 24 = 100 bytes, but the entry claims its data ends at 44 + 32 + 100 =
    // 176, the position the error names.
    Entry too_long{.data = std::string(24, 'd'), .size = 100};
    Entry good{.data = "row data"};
    Entry empty{.data = ""};
    Entry unmarked{.data = "zz", .magic = "XFTX"};

    struct Case {
        char const* name;
        std::string data;
        std::uint32_t build;  // expected when `error` is empty
        std::string error;
    };
    // The byte positions trace the layout. After a 40-byte good entry the next one starts at 84.
    // An unmarked entry at 84 (file length 84 + 32 + 2 = 118) or four stray bytes (length 88) stop
    // the chain there. Builds 70'000 and 999'999 are the accepted bounds, and only version 9
    // passes.
    std::vector<Case> cases = {
        {"44-byte header only", header, 80'000, ""},
        {"60 bytes: too short for an entry", sixty, 0, "the entries stop at byte 44 of 60"},
        {"43 bytes", header.substr(0, 43), 0, "not a DBCache.bin"},
        {"empty", "", 0, "not a DBCache.bin"},
        {"wrong magic", no_magic, 0, "not a DBCache.bin"},
        {"version 8", cache_bytes({}, 80'000, 8), 0, "DBCache.bin version 8: only version 9 is known"},
        {"version 4294967295", cache_bytes({}, 80'000, 0xFFFFFFFFu), 0,
         "DBCache.bin version 4294967295: only version 9 is known"},
        {"build 69999", cache_bytes({}, 69'999), 0, "build 69999 is not a Velmora build the site takes"},
        {"build 70000", cache_bytes({}, 70'000), 70'000, ""},
        {"build 999999", cache_bytes({}, 999'999), 999'999, ""},
        {"build 1000000", cache_bytes({}, 1'000'000), 0, "build 1000000 is not a Velmora build the site takes"},
        {"negative size at 44", cache_bytes({negative}), 0, "an entry at byte 44 has a negative size"},
        {"negative size at the second entry", cache_bytes({good, negative}), 0,
         "an entry at byte 84 has a negative size"},
        {"data runs past the end", cache_bytes({too_long}), 0, "the entries stop at byte 176 of 100"},
        {"entries ending exactly", cache_bytes({good, empty, good}), 80'000, ""},
        {"entry header without magic", cache_bytes({good, unmarked}), 0, "the entries stop at byte 84 of 118"},
        {"a few bytes after the last entry", cache_bytes({good}) + "tail", 0, "the entries stop at byte 84 of 88"},
    };
    for (auto const& c : cases) {
        // On success the result holds the file's build; otherwise it holds the message for the
        // first fault met.
        auto result = check_cache_file(c.data);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
            EXPECT_EQ(*result, c.build) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

// ---- read_cache_rows

TEST(ReadCacheRows, TakesRowStatusesAndHashesTheData) {
    // Only statuses 1 and 2 yield rows; 0 and 3 are skipped. Table 0x80000000 with stamp -3 shows
    // that no field is sign-flipped or truncated.
    std::string data = cache_bytes({
        {.stamp = -3, .table = 0x80000000u, .record = 2, .data = "abc", .status = 2},
        {.stamp = 1, .table = 7, .record = 1, .data = "skipped", .status = 0},
        {.stamp = 1, .table = 7, .record = 2, .data = "", .status = 1},
        {.stamp = 1, .table = 7, .record = 3, .data = "skipped too", .status = 3},
        {.stamp = 1, .table = 1, .record = 0xFFFFFFFFu, .data = "last", .status = 1},
    });
    ASSERT_TRUE(check_cache_file(data).ok());
    auto rows = read_cache_rows(data);

    std::vector<RowId> ids;
    for (auto const& [id, version] : rows) ids.push_back(id);
    // Rows come out ordered by table, then record, as unsigned values. So record 0xFFFFFFFF of
    // table 1 comes first and table 0x80000000 comes after 7.
    EXPECT_EQ(ids, (std::vector<RowId>{{1, 0xFFFFFFFFu}, {7, 2}, {0x80000000u, 2}}));
    // SHA-256("abc") starts ba 78 16 bf 8f 01 cf ea; the empty message e3 b0 c4 42 98 fc 1c 14.
    EXPECT_EQ(rows.at({0x80000000u, 2}), (RowVersion{-3, 0xeacf018fbf1678baull}));
    // An entry with empty data still makes a row, hashed as the empty message.
    EXPECT_EQ(rows.at({7, 2}), (RowVersion{1, 0x141cfc9842c4b0e3ull}));
    EXPECT_EQ(rows.at({1, 0xFFFFFFFFu}).hash, hash_of("last"));
}

TEST(ReadCacheRows, LaterEntryWinsUnlessItsStampIsLower) {
    struct Case {
        std::int32_t first;
        std::int32_t second;
        char const* kept;
    };
    // Equal stamps go to the later entry; only a strictly lower later stamp leaves the first one
    // in place.
    for (auto const& c : {Case{5, 4, "first"}, Case{4, 5, "second"}, Case{5, 5, "second"}}) {
        auto rows = read_cache_rows(cache_bytes({
            {.stamp = c.first, .table = 3, .record = 9, .data = "first"},
            {.stamp = c.second, .table = 3, .record = 9, .data = "second"},
        }));
        ASSERT_EQ(rows.size(), 1u) << c.first << "/" << c.second;
        // Maps the label of the entry expected to survive onto its stamp.
        std::int32_t stamp = std::string_view(c.kept) == "first" ? c.first : c.second;
        EXPECT_EQ(rows.at({3, 9}), (RowVersion{stamp, hash_of(c.kept)})) << c.first << "/" << c.second;
    }
}

// ---- the record file

class SentRowsFile : public ::testing::Test {
protected:
    test::TempDir home;
    // Points VC_HOME at the temporary folder for the test's lifetime, so sent_rows_path resolves
    // below it.
    test::EnvGuard vc_home{"VC_HOME", home.path().string()};
};

TEST_F(SentRowsFile, PathReplacesEachOtherCharacterByOneUnderscore) {
    struct Case {
        char const* key;
        char const* file;
    };
    // Letters, digits, '-' and '_' come out unchanged. A two-byte and a four-byte UTF-8 character
    // each become a single underscore. Bytes that form no UTF-8 character become one underscore
    // each, so two such bytes plus the slash give three.
    for (auto const& c : {Case{"_retail_/enUS", "_retail__enUS.bin"},
                          Case{"\xC3\x9C"
                               "ber/enUS",
                               "_ber_enUS.bin"},
                          Case{"a-Z9.x y", "a-Z9_x_y.bin"}, Case{"\xF0\x9F\x98\x80/deDE", "__deDE.bin"},
                          Case{"\xFF\xFE/enUS", "___enUS.bin"}}) {
        EXPECT_EQ(sent_rows_path(c.key), home / "hotfix" / c.file) << c.key;
    }
}

TEST_F(SentRowsFile, SavesTheExactLayoutAndReadsItBack) {
    CacheRows rows = {
        {{0x01020304u, 5}, {-2, 0x0807060504030201ull}},
        {{1, 2}, {7, 0xFFFFFFFFFFFFFFFFull}},
    };
    ASSERT_TRUE(save_sent_rows("_retail_/enUS", 123'456, rows).ok());

    auto bytes = test::read_file(home / "hotfix" / "_retail__enUS.bin");
    ASSERT_TRUE(bytes);
    // The expected layout is "VCR1", the build, then 20 bytes per row in key order: table, record,
    // stamp, hash low half, hash high half, each a little-endian u32. Row {1, 2} therefore
    // precedes {0x01020304, 5}, and stamp -2 appears as 0xFFFFFFFE.
    std::string expected = "VCR1";
    put_u32(expected, 123'456);
    for (std::uint32_t v : {1u, 2u, 7u, 0xFFFFFFFFu, 0xFFFFFFFFu}) put_u32(expected, v);
    for (std::uint32_t v : {0x01020304u, 5u, 0xFFFFFFFEu, 0x04030201u, 0x08070605u}) put_u32(expected, v);
    EXPECT_EQ(*bytes, expected);

    auto loaded = load_sent_rows("_retail_/enUS");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->build, 123'456u);
    EXPECT_EQ(loaded->rows, rows);

    // Saving again replaces the whole record.
    ASSERT_TRUE(save_sent_rows("_retail_/enUS", 1, {}).ok());
    loaded = load_sent_rows("_retail_/enUS");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->build, 1u);
    EXPECT_TRUE(loaded->rows.empty());
    // A record with no rows is just the 4-byte tag and the build.
    EXPECT_EQ(test::read_file(home / "hotfix" / "_retail__enUS.bin")->size(), 8u);
}

TEST_F(SentRowsFile, LoadsOnlyWellFormedRecords) {
    std::string empty = "VCR1";
    put_u32(empty, 90'000);
    // Each row is five u32 values, 20 bytes.
    std::string row;  // table 4, record 4, stamp 1, hash 1, then the same row with stamp 2
    for (std::uint32_t v : {4u, 4u, 1u, 1u, 0u}) put_u32(row, v);
    std::string twice = empty + row + row;
    // Offset 8 (file header) + 20 (first row) + 8 (table and record) is the low byte of the second
    // row's stamp, raising it from 1 to 2.
    twice[8 + 20 + 8] = 2;

    fs::path file = home / "hotfix" / "k.bin";
    struct Case {
        char const* name;
        std::optional<std::string> bytes;  // nullopt: no file
        std::optional<std::size_t> rows;   // nullopt: absent
    };
    std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"8 bytes", empty, 0},
        {"27 bytes", empty + row.substr(0, 19), std::nullopt},
        {"7 bytes", empty.substr(0, 7), std::nullopt},
        {"wrong tag", "VCR2" + empty.substr(4) + row, std::nullopt},
        {"row twice", twice, 1},
    };
    // The loop ends with the "row twice" bytes on disk, which the check after it reads again.
    for (auto const& c : cases) {
        fs::remove(file);
        if (c.bytes) test::write_file(file, *c.bytes);
        auto loaded = load_sent_rows("k");
        ASSERT_EQ(loaded.has_value(), c.rows.has_value()) << c.name;
        if (!loaded) continue;
        EXPECT_EQ(loaded->build, 90'000u) << c.name;
        EXPECT_EQ(loaded->rows.size(), *c.rows) << c.name;
    }
    // The later of two rows for one (table, record) holds.
    EXPECT_EQ(load_sent_rows("k")->rows.at({4, 4}), (RowVersion{2, 1}));

    fs::remove(file);
    fs::create_directories(file);  // a folder is unreadable as a record
    EXPECT_FALSE(load_sent_rows("k"));
}

TEST_F(SentRowsFile, SaveFailsWhenTheFolderCannotBeMade) {
    // A plain file where the hotfix folder belongs makes creating that folder fail. The save must
    // report a message and leave the file untouched.
    test::write_file(home / "hotfix", "a file where the folder should be");
    auto saved = save_sent_rows("_retail_/enUS", 80'000, {{{1, 1}, {1, 1}}});
    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(test::read_file(home / "hotfix"), "a file where the folder should be");
}

TEST_F(SentRowsFile, FailedSaveKeepsTheEarlierRecord) {
    ASSERT_TRUE(save_sent_rows("_retail_/enUS", 80'000, {{{1, 1}, {3, 3}}}).ok());
    std::string before = *test::read_file(sent_rows_path("_retail_/enUS"));
    // A non-empty folder in place of the record cannot be renamed over, even by root.
    fs::path other = sent_rows_path("_classic_/enUS");
    // A file inside the record's path turns that path into a non-empty folder.
    test::write_file(other / "inside", "x");
    EXPECT_FALSE(save_sent_rows("_classic_/enUS", 80'000, {}).ok());
    EXPECT_TRUE(fs::is_directory(other));
    // The failed save for one key leaves another key's record byte for byte as it was.
    EXPECT_EQ(test::read_file(sent_rows_path("_retail_/enUS")), before);
}

// ---- merge_rows

TEST(MergeRows, KeepsGreaterHeldStampsOfTheSameBuildOnly) {
    CacheRows old_rows = {{{1, 1}, {7, 100}}, {{1, 2}, {7, 200}}, {{1, 3}, {7, 300}}, {{9, 9}, {1, 900}}};
    CacheRows new_rows = {{{1, 1}, {6, 101}}, {{1, 2}, {7, 201}}, {{1, 3}, {8, 301}}, {{2, 2}, {-1, 5}}};

    // A record from another build is dropped whole, and with no record at all the new rows come
    // back as they are.
    EXPECT_EQ(merge_rows(80'001, new_rows, SentRows{80'000, old_rows}), new_rows);
    EXPECT_EQ(merge_rows(80'000, new_rows, std::nullopt), new_rows);

    CacheRows expected = {
        {{1, 1}, {7, 100}}, {{1, 2}, {7, 201}}, {{1, 3}, {8, 301}}, {{2, 2}, {-1, 5}}, {{9, 9}, {1, 900}}};
    // For the same build, a held version stays only when its stamp is strictly greater ({1,1}: 7
    // over 6). A tie ({1,2}) or a higher new stamp ({1,3}) takes the new version. Rows found on
    // one side only ({2,2}, {9,9}) are kept.
    EXPECT_EQ(merge_rows(80'000, new_rows, SentRows{80'000, old_rows}), expected);
}

}  // namespace
}  // namespace vc
