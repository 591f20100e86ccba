/*
 * Tests read_addon_db, which reads each account's SavedVariables file under the game folder, turns
 * each batch table under VelmoraDB's batches into compact JSON and queues the new or changed ones.
 * The file also tests cap_queue, batch_id_time and the category counters. IntakeTest builds a game
 * folder in a temporary directory and gives its Engine a FakeClock. Its pass helper sets the game
 * folder, calls find_game to list the account files, then read_addon_db, and returns the count of
 * queue changes. The tests cover which tables count as batches, per-file failures that do not stop
 * a pass, skipping unchanged files, dry runs and the size cap that drops the oldest batches.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/batch_counts.h"
#include "engine/engine.h"
#include "engine/intake.h"
#include "engine/queue_cap.h"
#include "lua/reader.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/isolated_env.h"
#include "support/json_oracle.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using Batches = std::vector<std::pair<std::string, std::string>>;  // id, Lua table text

// Builds a saved-variables text: VelmoraDB with the given addon line, a batches table holding each
// id's Lua text verbatim, then an empty VelmoraCharDB. addon_field is pasted in as is, so it must
// carry its own separator, and an empty one leaves the addon key out.
std::string velmora_db(std::string const& addon_field, Batches const& batches) {
    std::string out = "VelmoraDB = {\n" + addon_field + "\t[\"batches\"] = {\n";
    for (auto const& [id, lua] : batches) out += "\t\t[\"" + id + "\"] = " + lua + ",\n";
    return out + "\t},\n}\nVelmoraCharDB = {}\n";
}
// The usual form, whose addon version "1.4.2" is the one queued entries are expected to carry.
std::string velmora_db(Batches const& batches) {
    return velmora_db("\t[\"addon\"] = \"1.4.2\",\n", batches);
}

struct IntakeTest : ::testing::Test {
    test::TempDir tmp;
    test::IsolatedEnv env{tmp};
    std::filesystem::path game = tmp / "game";
    FakeClock clock;
    Engine engine;

    IntakeTest() {
        std::filesystem::create_directories(game / "_retail_" / "WTF");
        // The engine reads time through this pointer, so clock.set_unix decides what the cap
        // counts as now for ids without a time.
        engine.clock = &clock;
    }

    std::filesystem::path account(std::string const& name) const {
        return game / "_retail_" / "WTF" / "Account" / name / "SavedVariables" / "Velmora.lua";
    }
    void put(std::string const& name, std::string const& text) {
        auto path = account(name);
        test::write_file(path, text);
        // A rewrite within the file system's time resolution must still count as a change.
        static auto stamp = std::filesystem::file_time_type::clock::now();
        // stamp is static, so it keeps rising across every put in the test program, and each write
        // gets a time one second past the last, whatever the file system's resolution.
        stamp += std::chrono::seconds(1);
        std::filesystem::last_write_time(path, stamp);
    }
    // With force false, read_addon_db may skip files it has noted as unchanged. find_game runs
    // first so the list of account files matches the disk, including files removed since the last
    // pass.
    std::uint64_t pass(bool force = true) {
        engine.config.game_dir = game;
        find_game(engine);
        return read_addon_db(engine, force);
    }
    std::string queued(std::string const& id) const {
        auto found = engine.queue.find(id);
        return found == engine.queue.end() ? "<none>" : found->second.addon + " " + found->second.batch;
    }
};

TEST_F(IntakeTest, QueuesEveryNewBatchAndSavesTheQueue) {
    put("ACC1", velmora_db({{"1700000000-2", "{ loot = { 1, 2 }, realm = \"R\" }"},
                            {"1700000000-1", "{ kills = { { npc = 5, x = 0.5 } } }"}}));
    put("ACC2", velmora_db("", {{"1700000001-1", "{ quests = { [77] = true } }"}}));
    // Three batches from two accounts count three. A keyed Lua table becomes an object with sorted
    // keys and a sequence becomes an array, whatever order the batches have in the file.
    EXPECT_EQ(pass(), 3u);
    EXPECT_TRUE(engine.errors.empty());
    EXPECT_EQ(queued("1700000000-1"), "1.4.2 {\"kills\":[{\"npc\":5,\"x\":0.5}]}");
    EXPECT_EQ(queued("1700000000-2"), "1.4.2 {\"loot\":[1,2],\"realm\":\"R\"}");
    EXPECT_EQ(engine.queue.at("1700000001-1").addon, "");  // no addon key: the empty text
    // The pass saves the queue, so reading queue.json back gives the same map.
    EXPECT_EQ(load_queue(), engine.queue);
    // seen_addon_files records, for each account file, the batch ids found in it.
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids, (std::set<std::string>{"1700000000-1", "1700000000-2"}));
}

TEST_F(IntakeTest, BatchesTheSiteTookOrRefusedAreNotedButNeverQueued) {
    // Ids already in state.uploaded or state.bad are not queued, though they are still noted as
    // seen in the file.
    engine.state.uploaded["1700000000-1"] = 1;
    engine.state.bad["1700000000-2"] = BadBatch{1, 400, "refused"};
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"},
                            {"1700000000-2", "{ loot = { 2 } }"},
                            {"1700000000-3", "{ loot = { 3 } }"}}));
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(engine.queue.size(), 1u);
    EXPECT_TRUE(engine.queue.contains("1700000000-3"));
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids.size(), 3u);
}

TEST_F(IntakeTest, AChangedBatchReplacesItsCopyAndAnUnchangedOneCountsNothing) {
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}, {"1700000000-2", "{ loot = { 1 } }"}}));
    EXPECT_EQ(pass(), 2u);
    // queue.json is removed so the next pass can show whether it writes the queue again.
    std::filesystem::remove(tmp / "data" / "queue.json");

    EXPECT_EQ(pass(), 0u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "queue.json"));  // not saved again
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "state.json"));

    // 1.0 is not 1: another representation is another batch; so is another add-on version.
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1.0 } }"}, {"1700000000-2", "{ loot = { 1 } }"}}));
    // Only the first batch changed, from 1 to 1.0, so one replacement counts and the double keeps
    // its ".0" in the queued text.
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(queued("1700000000-1"), "1.4.2 {\"loot\":[1.0]}");
    put("ACC1", velmora_db("\t[\"addon\"] = \"1.5\",\n", {{"1700000000-1", "{ loot = { 1.0 } }"}}));
    // A new add-on version alone also replaces the copy, since the queued entry holds the version.
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(queued("1700000000-1"), "1.5 {\"loot\":[1.0]}");
    EXPECT_EQ(load_queue(), engine.queue);
}

TEST_F(IntakeTest, OnlyTablesWithKeysAreBatches) {
    struct Case {
        char const* name;
        std::string text;
        std::size_t ids;  // batch ids noted for the file
    };
    // Only a batch that is a non-empty keyed table is queued. Empty tables, sequences and scalars
    // are skipped without an error, as is any layout where VelmoraDB or its batches is not a keyed
    // table.
    Case const cases[] = {
        {"batches empty", velmora_db({}), 0},
        {"batch empty", velmora_db({{"1700000000-1", "{}"}}), 0},
        {"batch an array", velmora_db({{"1700000000-1", "{ 1, 2 }"}}), 0},
        {"batch a string", velmora_db({{"1700000000-1", "\"loot\""}}), 0},
        {"batch a number or boolean", velmora_db({{"1700000000-1", "5"}, {"1700000000-2", "true"}}), 0},
        {"batches a string", "VelmoraDB = { batches = \"x\" }\n", 0},
        {"db an array", "VelmoraDB = { { batches = { a = { loot = 1 } } } }\n", 0},
        {"db a string", "VelmoraDB = \"x\"\n", 0},
        {"no db", "VelmoraCharDB = { batches = { a = { loot = 1 } } }\n", 0},
        {"one batch among others", velmora_db({{"1700000000-1", "{}"}, {"1700000000-2", "{ x = 1 }"}}), 1},
    };
    for (Case const& c : cases) {
        // The queue is cleared each round so the size check sees only this case's batches, and
        // put's rising time makes every file a change.
        engine.queue.clear();
        put("ACC1", c.text);
        EXPECT_EQ(pass(), c.ids) << c.name;
        EXPECT_EQ(engine.queue.size(), c.ids) << c.name;
        EXPECT_TRUE(engine.errors.empty()) << c.name;
        EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids.size(), c.ids) << c.name;
    }
}

TEST_F(IntakeTest, ABrokenFileGivesOneProblemAndThePassGoesOn) {
    // This entry, already queued, shows that a failing file leaves earlier queue entries in place.
    engine.queue["1600000000-1"] = make_queued("1.0", Json::parse(R"({"loot":[1]})"));
    // Cut at 40 bytes, the text stops inside the table. ACC3 holds bytes that are not a Lua value
    // at all.
    std::string const broken = velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}).substr(0, 40);
    put("ACC1", broken);
    put("ACC2", velmora_db({{"1700000000-2", "{ loot = { 2 } }"}}));
    put("ACC3", "VelmoraDB = \x01\x02\n");
    // Only ACC2's batch counts, and each broken file adds one error.
    EXPECT_EQ(pass(), 1u);
    ASSERT_EQ(engine.errors.size(), 2u);
    std::string const shown = display_path(account("ACC1"));
    EXPECT_NE(shown.find("/WTF/Account/<account>/SavedVariables/Velmora.lua"), std::string::npos);
    // The accounts come in listing order, and both show as "<account>".
    std::string const truncated = shown + ": " + lua_error_display(read_lua_global(broken, "VelmoraDB").failure());
    std::string const other = engine.errors[0] == truncated ? engine.errors[1] : engine.errors[0];
    EXPECT_TRUE(engine.errors[0] == truncated || engine.errors[1] == truncated) << truncated;
    EXPECT_EQ(other.rfind(shown + ": Lua parse error at byte ", 0), 0u) << other;
    EXPECT_EQ(engine.queue.size(), 2u);  // what was queued stays
    // A file that fails on its first read gets no note at all.
    EXPECT_FALSE(engine.seen_addon_files.contains(account("ACC1")));
    EXPECT_EQ(load_queue(), engine.queue);
}

TEST_F(IntakeTest, AFileThatCannotBeReadGivesTheSystemsErrorAndKeepsItsNote) {
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}));
    pass();
    // Reading /proc/self/mem from its start fails with EIO.
    std::filesystem::remove(account("ACC1"));
    std::filesystem::create_symlink("/proc/self/mem", account("ACC1"));
    // The error gives the system's message and error number, nothing is queued, and the note from
    // the earlier good read stays.
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(engine.errors,
              std::vector<std::string>{display_path(account("ACC1")) + ": Input/output error (os error 5)"});
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids, std::set<std::string>{"1700000000-1"});
}

TEST_F(IntakeTest, TextThatIsNotUtf8IsReadWithReplacementCharacters) {
    put("ACC1", velmora_db({{"1700000000-1",
                             "{ tooltips = { \"a\xff\xfe"
                             "b\" } }"}}));
    // Invalid bytes are replaced before parsing, so the batch still queues, with one replacement
    // per bad byte.
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(queued("1700000000-1"),
              "1.4.2 {\"tooltips\":[\"a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\"]}");

    // Positions count in the text after the repair: each bad byte became three.
    put("ACC1", "VelmoraDB = {\"\xff\xfe\" 1}");
    // The 1 sits at offset 22 after repair: 13 bytes up to the brace, the quote, two three-byte
    // replacements, the closing quote and a space. In the raw bytes it would be at 18.
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(engine.errors, std::vector<std::string>{display_path(account("ACC1")) +
                                                      ": Lua parse error at byte 22: expected , or }"});
}

TEST_F(IntakeTest, AFileThatFailsLateQueuesNoneOfItsBatches) {
    std::string const good = velmora_db({{"1700000000-1", "{ loot = { 1 } }"}, {"1700000000-2", "{ loot = { 2 } }"}});
    put("ACC1", good);
    EXPECT_EQ(pass(), 2u);
    engine.queue.erase("1700000000-2");
    // The file is all or nothing: since it fails after its batches were read, neither the changed
    // first batch nor the new third one is queued, and the erased second one is not restored.
    std::string broken = velmora_db({{"1700000000-1", "{ loot = { 3 } }"},
                                     {"1700000000-2", "{ loot = { 4 } }"},
                                     {"1700000000-3", "{ loot = { 5 } }"}});
    broken.insert(broken.find("}\nVelmoraCharDB"), "x ");  // a fault after every batch has been read
    put("ACC1", broken);
    EXPECT_EQ(pass(), 0u);
    ASSERT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(queued("1700000000-1"), "1.4.2 {\"loot\":[1]}");
    EXPECT_EQ(engine.queue.size(), 1u);
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids.size(), 2u) << "the old note stays";
}

// A file of some megabytes, whose memory goes back to the system while it is read, gives
// every batch whole.
TEST_F(IntakeTest, ALargeFileGivesEveryBatch) {
    Batches batches;
    std::string loot = "{ loot = {", expected = "{\"loot\":[";
    for (int i = 0; i < 4000; ++i) {
        loot += " " + std::to_string(i) + ",";
        expected += std::to_string(i) + ",";
    }
    loot += " }, realm = \"R\" }";
    // The last comma written by the loop becomes the closing bracket of the loot array.
    expected.back() = ']';
    expected += ",\"realm\":\"R\"}";
    for (int i = 0; i < 300; ++i) batches.emplace_back("1700000000-" + std::to_string(1000 + i), loot);
    put("ACC1", velmora_db(batches));
    // 300 batches of 4000 numbers each go past 6 MiB, since 6u << 20 is six times 2^20 bytes.
    ASSERT_GT(std::filesystem::file_size(account("ACC1")), 6u << 20);
    EXPECT_EQ(pass(), 300u);
    ASSERT_EQ(engine.queue.size(), 300u);
    for (auto const& [id, queued] : engine.queue) EXPECT_EQ(queued.batch, expected) << id;
}

TEST_F(IntakeTest, AnUnforcedPassReadsOnlyChangedFiles) {
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}));
    EXPECT_EQ(pass(false), 1u);
    engine.queue.clear();
    EXPECT_EQ(pass(false), 0u);  // unchanged: skipped unread, its note kept
    EXPECT_TRUE(engine.queue.empty());
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids.size(), 1u);
    // A forced pass reads the unchanged file again and queues its batch anew.
    EXPECT_EQ(pass(true), 1u);

    // A failed read keeps the old note and comes back while the file stays broken.
    put("ACC1", "VelmoraDB = {");
    EXPECT_EQ(pass(false), 0u);
    EXPECT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(engine.seen_addon_files.at(account("ACC1")).ids.size(), 1u);
    // engine.errors holds only the current pass's problems. The still-broken file is read again,
    // so its single error stays, and it is gone once the file is fixed.
    EXPECT_EQ(pass(false), 0u);
    EXPECT_EQ(engine.errors.size(), 1u);

    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 2 } }"}}));
    EXPECT_EQ(pass(false), 1u);
    EXPECT_TRUE(engine.errors.empty());
}

TEST_F(IntakeTest, AVanishedFileLosesItsNote) {
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}));
    put("ACC2", velmora_db({{"1700000000-2", "{ loot = { 1 } }"}}));
    pass();
    std::filesystem::remove(account("ACC1"));
    pass();
    // After find_game, a removed file loses both its seen note and its account file entry.
    EXPECT_EQ(engine.seen_addon_files.size(), 1u);
    EXPECT_TRUE(engine.seen_addon_files.contains(account("ACC2")));
    EXPECT_EQ(engine.game.account_files.size(), 1u);
}

TEST_F(IntakeTest, ADryRunChangesTheQueueInMemoryOnly) {
    std::filesystem::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}));
    engine.dry_run = true;
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(engine.queue.size(), 1u);
    // A dry run writes nothing, neither to the data folder nor to the Data folder under the add-on
    // folder.
    EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
    EXPECT_FALSE(std::filesystem::exists(game / "_retail_" / "Interface" / "AddOns" / "Velmora" / "Data"));

    engine.dry_run = false;
    // A real pass writes Uploaded.lua under the add-on folder, and also state.json.
    pass();
    EXPECT_TRUE(
        std::filesystem::exists(game / "_retail_" / "Interface" / "AddOns" / "Velmora" / "Data" / "Uploaded.lua"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "state.json"));
}

// ---- the cap

constexpr std::uint64_t kMiB = 1 << 20;

// Each batch text is a run of 'x' of the given size, so the cap tests set sizes exactly.
QueueMap sized_queue(std::vector<std::pair<std::string, std::uint64_t>> const& sizes) {
    QueueMap queue;
    for (auto const& [id, size] : sizes) queue[id] = Queued{"1", std::string(size, 'x')};
    return queue;
}

TEST(QueueCap, DropsTheOldestUntilTheQueueFits) {
    QueueMap queue = sized_queue({{"300-1", 20 * kMiB}, {"100-1", 30 * kMiB}, {"200-1", 20 * kMiB}});
    // 20 + 30 + 20 = 70 MiB is over the 64 MiB cap. Dropping the oldest by the id's time, 100-1
    // with 30 MiB, leaves 40 MiB. true reports that something was dropped, and 1'000 is the now
    // used for ids without a time.
    EXPECT_TRUE(cap_queue(queue, 1'000));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_FALSE(queue.contains("100-1"));

    queue = sized_queue({{"100-1", 30 * kMiB}, {"200-1", 20 * kMiB}, {"300-1", 14 * kMiB}});
    EXPECT_EQ(kQueueCapBytes, 64 * kMiB);
    // 30 + 20 + 14 = 64 MiB is exactly at the cap and is kept. One more byte makes it drop the
    // oldest.
    EXPECT_FALSE(cap_queue(queue, 1'000));  // exactly at the limit
    EXPECT_EQ(queue.size(), 3u);
    queue["300-1"].batch.push_back('x');
    EXPECT_TRUE(cap_queue(queue, 1'000));
    EXPECT_EQ(queue.size(), 2u);
}

TEST(QueueCap, SortsByTimeThenIdThenSize) {
    // Ids without a time count as now, so they go after every older one.
    QueueMap queue = sized_queue({{"abc", 1}, {"x-1", 1}, {"500-2", 1}, {"+500-1", 1}, {"0999-1", 1}, {"", 1}});
    // Six one-byte batches under a 2-byte limit keep two. By time, "+500-1" and "500-2" (tied at
    // 500, split by id) go first, then "0999-1" at 999. The rest count as now, 1000, and of those
    // "" sorts first by id, so "abc" and "x-1" are left.
    ASSERT_TRUE(cap_queue(queue, 1'000, 2));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.contains("abc"));
    EXPECT_TRUE(queue.contains("x-1"));
}

TEST(QueueCap, TheTimeOfAnId) {
    std::pair<std::string_view, std::int64_t> const cases[] = {
        {"1700000000-1", 1'700'000'000},
        {"+17-1", 17},
        {"17", 17},
        {"-5-1", 7},
        {"17a-1", 7},
        {"", 7},
        {"++1-1", 7},
        {"+-1-1", 7},
        {" 1-1", 7},
        {"9223372036854775807-1", INT64_MAX},
        {"9223372036854775808-1", 7},
    };
    // The time is the digits before the first '-' or the end, with at most one leading '+'. A
    // minus, a space, a letter, a second sign or a value past INT64_MAX gives the fallback 7.
    for (auto const& [id, time] : cases) EXPECT_EQ(batch_id_time(id, 7), time) << '"' << id << '"';
}

TEST_F(IntakeTest, ACapThatDropsCountsOnce) {
    engine.dry_run = true;
    engine.queue = sized_queue({{"100-1", 30 * kMiB}, {"200-1", 30 * kMiB}, {"300-1", 5 * kMiB}});
    put("ACC1", velmora_db({{"1700000000-1", "{ loot = { 1 } }"}}));
    // 30 + 30 + 5 MiB is already over the cap, so 100-1 goes. The count of 2 is one for the new
    // batch and one for the drop.
    EXPECT_EQ(pass(), 2u);
    EXPECT_EQ(engine.queue.size(), 3u);
    EXPECT_FALSE(engine.queue.contains("100-1"));
}

TEST_F(IntakeTest, TheCapCountsAnIdWithoutATimeAsTheEnginesNow) {
    engine.dry_run = true;
    put("ACC1", velmora_db({{"1950000000-1", "{ loot = { 1 } }"}}));
    // At now 1,700,000,000, "abc" counts as older than 1800000000-1 and is dropped; at
    // 1,900,000,000 it is newer and 1800000000-1 goes instead. 40 + 30 MiB exceeds the cap either
    // way.
    for (auto const& [now, dropped] : {std::pair{1'700'000'000, "abc"}, std::pair{1'900'000'000, "1800000000-1"}}) {
        clock.set_unix(now);
        engine.queue = sized_queue({{"abc", 40 * kMiB}, {"1800000000-1", 30 * kMiB}});
        engine.seen_addon_files.clear();
        pass();
        EXPECT_EQ(engine.queue.size(), 2u) << now;
        EXPECT_FALSE(engine.queue.contains(dropped)) << now;
    }
}

// ---- counts

TEST(CountCategories, CountsRecordsPerKindFromTheTreeAndFromTheText) {
    using Counts = std::map<std::string, std::uint64_t>;
    std::pair<char const*, Counts> const cases[] = {
        {R"({"loot":[1,2,3],"kills":[],"npcs":null,"character":"me"})", {{"loot", 3}, {"character", 1}}},
        {R"({"quests":{"1":{"a":[1,2]},"2":[]},"vendors":{},"tooltips":false,"trainers":0})",
         {{"quests", 2}, {"tooltips", 1}, {"trainers", 1}}},
        {R"({"auctionator":{"r":{}},"auctions":[[1,2],{"a":1},"x"],"givers":1.5,"realm":"R","other":[1]})",
         {{"auctionator", 1}, {"auctions", 3}, {"givers", 1}}},
        {R"({"loot":["a\"]b",{"x":"}"},"\\"],"kills":"\\","npcs":[[],{}]})", {{"loot", 3}, {"kills", 1}, {"npcs", 2}}},
        {R"({"x":{"loot":[1]}})", {}},
        {R"([{"loot":[1]}])", {}},
        {R"("loot")", {}},
        {"{}", {}},
    };
    for (auto const& [text, counts] : cases) {
        Json batch = Json::parse(text);
        // Only known top-level keys count. An array gives its length, an object its entry count
        // and any other non-null value one; null and empty containers are left out, as are nested
        // or unknown keys and batches that are not objects.
        EXPECT_EQ(count_categories(batch), counts) << text;
        // The text counter must agree on compact_json output, whose strings hold brackets, braces,
        // quotes and backslashes that must not be taken as structure.
        EXPECT_EQ(count_categories_in_text(compact_json(batch)), counts) << text;
    }
    for (std::string_view broken :
         {R"({"loot":[1,2)", R"({"loot":[1,]})", R"({"loot":"a)", R"({"loot")", "{", "", R"({"loot":[1]}x)",
          R"({"loot":[1]})"
          "\\"}) {
        // Truncated, malformed or trailing-text input gives an empty map rather than partial
        // counts.
        EXPECT_TRUE(count_categories_in_text(broken).empty()) << broken;
    }
}

}  // namespace
}  // namespace vc
