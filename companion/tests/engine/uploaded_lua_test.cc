/*
 * Exercises write_uploaded_lua, which writes a one-line Lua global listing uploaded batch ids into
 * the Data folder of each flavor with the add-on installed and returns the paths it wrote. Before
 * writing, it prunes state.uploaded and state.bad by age, keeps ids the add-on's seen file still
 * holds, and saves the pruned state. A fake clock fixes now, so the twelve-hour staleness rule and
 * the thirty-day pruning can be probed to the second. An existing file that says the same thing
 * and is recent is left alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.h"
#include "engine/engine.h"
#include "engine/uploaded_lua.h"
#include "support/fake_clock.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

// Fixed current time; every stamp in these tests is an offset from it.
constexpr std::int64_t kNow = 1'750'000'000;

// Builds the exact text write_uploaded_lua produces; passing an empty by or another version builds
// the variants an old file may hold.
std::string line(std::int64_t at, std::string const& batches, std::string const& by = "by = \"companion\", ",
                 std::string const& version = std::string("\"") + kVersion + "\"") {
    return "Velmora_Uploaded = { at = " + std::to_string(at) + ", " + by + "companion = " + version +
           ", batches = " + batches + " }\n";
}

// IsolatedEnv keeps state.json under tmp/data, and SetUp puts an installed _retail_ flavor at
// index 0, so file() with no argument names its target.
struct UploadedLuaTest : ::testing::Test {
    test::TempDir tmp;
    test::IsolatedEnv env{tmp};
    FakeClock clock{kNow};
    Engine engine;

    void SetUp() override {
        engine.clock = &clock;
        add_flavor("_retail_", true);
    }

    void add_flavor(std::string const& name, bool installed) {
        Flavor flavor;
        flavor.name = name;
        flavor.path = tmp / "game" / name;
        flavor.addon_installed = installed;
        engine.game.flavors.push_back(flavor);
    }
    // Canonical-case target path for a flavor index, used both to read what was written and to
    // check what must not exist.
    std::filesystem::path file(std::size_t flavor = 0) const {
        return engine.game.flavors[flavor].path / "Interface" / "AddOns" / "Velmora" / "Data" / "Uploaded.lua";
    }
    // Records one seen add-on file holding ids; pruning keeps any id in this set however old its
    // stamp.
    void present(std::set<std::string> ids) {
        engine.seen_addon_files[tmp / "account.lua"] = SeenAddonFile{std::nullopt, std::move(ids)};
    }
    // Moves the fake clock first, so the written at and the age checks both use the given time.
    std::vector<std::filesystem::path> write(std::int64_t now = kNow) {
        clock.set_unix(now);
        return write_uploaded_lua(engine);
    }
};

TEST_F(UploadedLuaTest, WritesTheOneLineWithTheUsualIdsOnly) {
    // Only ids of the usual shape are written, in string order, so "-10" comes before "-2";
    // "12345678-1" has eight digits and is left out, as is "abc".
    engine.state.uploaded = {{"1700000000-2", kNow}, {"1700000000-10", kNow}, {"12345678-1", kNow}, {"abc", kNow}};
    EXPECT_EQ(write(), std::vector{file()});
    EXPECT_EQ(test::read_file(file()), line(kNow, "{ [\"1700000000-10\"] = true, [\"1700000000-2\"] = true }"));
}

// From these rows: nine to eleven digits, a dash, then one to six digits, with nothing before or
// after; eight or twelve leading digits, seven trailing ones, an empty part or any extra character
// fail.
TEST_F(UploadedLuaTest, TheUsualShapeOfAnId) {
    for (std::string_view id : {"123456789-1", "12345678901-123456", "1700000000-0"}) {
        EXPECT_TRUE(is_usual_batch_id(id)) << id;
    }
    for (std::string_view id : {"", "12345678-1", "123456789012-1", "1700000000-", "1700000000-1234567", "1700000000",
                                "x700000000-1", "1700000000-1-1", "+700000000-1", "1700000000-1 "}) {
        EXPECT_FALSE(is_usual_batch_id(id)) << '"' << id << '"';
    }
}

// With no installed flavor, nothing is written and no file is created, yet stamp 5 is far past
// thirty days, so pruning still empties uploaded and the saved state.json matches memory.
TEST_F(UploadedLuaTest, WithoutAFlavorHoldingTheAddOnOnlyThePrunedStateIsSaved) {
    engine.game.flavors.clear();
    add_flavor("_classic_", false);
    engine.state.uploaded = {{"1700000000-1", 5}};
    EXPECT_TRUE(write().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(engine.state.uploaded.empty());
    EXPECT_EQ(parse_state(test::read_file(tmp / "data" / "state.json").value_or("")), engine.state);
}

TEST_F(UploadedLuaTest, PrunesAfterThirtyDaysOrWhenStampedAheadUnlessTheAddOnStillHoldsTheBatch) {
    // Worked edges, with kDays30 equal to 30 × 86400: an uploaded stamp exactly thirty days old
    // (-2) stays and one a second older (-1) goes; the year-old -3 stays because it is held; -7
    // and -8 are 400 days ahead, but only -8 is held. Among refused batches, -4 goes one second
    // past thirty days, -5 stays at the edge, -6 stamped 0 is held, and -10, stamped one second
    // ahead, goes.
    constexpr std::int64_t kDays30 = 2'592'000;
    constexpr std::int64_t kAhead = kNow + 400 * 86'400;  // stamped while the clock was ahead
    engine.state.uploaded = {{"1700000000-1", kNow - kDays30 - 1},
                             {"1700000000-2", kNow - kDays30},
                             {"1700000000-3", kNow - 365 * 86'400},
                             {"1700000000-7", kAhead},
                             {"1700000000-8", kAhead},
                             {"1700000000-9", kNow}};
    engine.state.bad = {{"1700000000-4", BadBatch{kNow - kDays30 - 1, 400, "no"}},
                        {"1700000000-5", BadBatch{kNow - kDays30, 400, "no"}},
                        {"1700000000-6", BadBatch{0, 413, "too big"}},
                        {"1700000000-10", BadBatch{kNow + 1, 400, "no"}}};
    present({"1700000000-3", "1700000000-6", "1700000000-8"});
    write();
    std::vector<std::string> uploaded, bad;
    for (auto const& [id, at] : engine.state.uploaded) uploaded.push_back(id);
    for (auto const& [id, refused] : engine.state.bad) bad.push_back(id);
    EXPECT_EQ(uploaded, (std::vector<std::string>{"1700000000-2", "1700000000-3", "1700000000-8", "1700000000-9"}));
    EXPECT_EQ(bad, (std::vector<std::string>{"1700000000-5", "1700000000-6"}));
    EXPECT_EQ(load_state(), engine.state);
}

TEST_F(UploadedLuaTest, RewritesAnOldFileOnlyWhenItSaysSomethingElseOrIsStale) {
    std::string const ids = "{ [\"1700000000-1\"] = true }";
    struct Case {
        char const* name;
        std::string old;
        bool rewritten;
    };
    // An unchanged file younger than 43200 s, twelve hours, stays; at that age, with at in the
    // future, or when a field, the id set or the file's readability differs, it is rewritten.
    // Offset 26 is where the at digits begin, so the fraction case puts at 0.1 s before now, and
    // that counts as the same recent file.
    Case const cases[] = {
        {"same, 43199 s old", line(kNow - 43'199, ids), false},
        {"same, written now", line(kNow, ids), false},
        {"same, 43200 s old", line(kNow - 43'200, ids), true},
        {"at in the future", line(kNow + 1, ids), true},
        {"at as a fraction", line(kNow, ids).replace(26, 10, "1749999999.9"), false},
        {"at missing",
         std::string("Velmora_Uploaded = { by = \"companion\", companion = \"") + kVersion + "\", batches = " + ids +
             " }\n",
         true},
        {"another version", line(kNow, ids, "by = \"companion\", ", "\"0.2.2\""), true},
        {"by missing", line(kNow, ids, ""), true},
        {"by not a string", line(kNow, ids, "by = true, "), true},
        {"another id set", line(kNow, "{ [\"1700000000-2\"] = true }"), true},
        {"not Lua", "Velmora_Uploaded = { at = ", true},
        {"no such global", "Other = {}\n", true},
        {"not a table", "Velmora_Uploaded = 5\n", true},
        {"not UTF-8", line(kNow, ids).replace(0, 0, "-- \xff\n"), true},
    };
    // Each row starts from the same single id and its own old file, so only the file's text
    // decides the outcome.
    for (Case const& c : cases) {
        engine.state.uploaded = {{"1700000000-1", kNow}};
        test::write_file(file(), c.old);
        auto written = write();
        EXPECT_EQ(written.size(), c.rewritten ? 1u : 0u) << c.name;
        EXPECT_EQ(test::read_file(file()), c.rewritten ? line(kNow, ids) : c.old) << c.name;
    }
}

TEST_F(UploadedLuaTest, AnEmptySetIsWrittenAsTheEmptyTableAndThenLeftAlone) {
    // The first call, at kNow - 10, writes {}; the second, at kNow, finds the same content only
    // ten seconds old and writes nothing.
    EXPECT_EQ(write(kNow - 10).size(), 1u);
    EXPECT_EQ(test::read_file(file()), line(kNow - 10, "{}"));
    EXPECT_TRUE(write().empty());
}

TEST_F(UploadedLuaTest, AnIdOfAnotherShapeMakesEveryCallWriteAgain) {
    // "17000000-1" has only eight digits, so it stays out of the file, which reads {}; even so, a
    // second call at the same time writes again.
    engine.state.uploaded = {{"17000000-1", kNow}};
    EXPECT_EQ(write().size(), 1u);
    EXPECT_EQ(test::read_file(file()), line(kNow, "{}"));
    EXPECT_EQ(write().size(), 1u);
}

TEST_F(UploadedLuaTest, OldIdsStayWhileTheAddOnHoldsThemAndOnlyWhenTrue) {
    // state.json was lost: the old file's true ids come back while the add-on holds them.
    present({"1700000000-1", "1700000000-2"});
    test::write_file(file(), line(kNow - 50'000,
                                  "{ [\"1700000000-1\"] = true, [\"1700000000-2\"] = false, "
                                  "[\"1700000000-3\"] = true, [\"1700000000-4\"] = 1 }"));
    // The old file is 50000 s old, past twelve hours. -1 is true and held, so it stays; -2 is held
    // but false, -3 is true but not held, and -4 holds 1 rather than true, so each is dropped.
    EXPECT_EQ(write().size(), 1u);
    EXPECT_EQ(test::read_file(file()), line(kNow, "{ [\"1700000000-1\"] = true }"));
    // Same set and now fresh, so nothing is written.
    EXPECT_TRUE(write().empty());

    // Once the add-on no longer holds it, the id goes.
    present({});
    EXPECT_EQ(write().size(), 1u);
    EXPECT_EQ(test::read_file(file()), line(kNow, "{}"));
}

TEST_F(UploadedLuaTest, AFailedWriteSkipsOnlyThatFlavor) {
    add_flavor("_classic_", false);
    add_flavor("_classic_era_", true);
    // A plain file where the Data folder should be.
    test::write_file(engine.game.flavors[0].path / "Interface" / "AddOns" / "Velmora" / "Data", "x");
    // Flavor 1 lacks the add-on, and flavor 0 cannot get its Data folder because a plain file has
    // that name, so only flavor 2's path is returned.
    EXPECT_EQ(write(), std::vector{file(2)});
    EXPECT_FALSE(std::filesystem::exists(file(1)));
}

TEST_F(UploadedLuaTest, GoesIntoTheFoldersThatAreThereWhateverTheirCase) {
    add_flavor("_classic_", true);
    auto const data = engine.game.flavors[0].path / "interface/addons/VELMORA/data";
    std::filesystem::create_directories(data);
    auto const recent = engine.game.flavors[1].path / "Interface/AddOns/Velmora/data/uploaded.LUA";
    test::write_file(recent, line(kNow - 1, "{}"));
    // Flavor 0's existing lowercase folders are reused and the new file inside is named
    // Uploaded.lua, while flavor 1's file under another casing is the one compared, so no second
    // file appears there.
    EXPECT_EQ(write(), std::vector{data / "Uploaded.lua"});
    EXPECT_EQ(test::read_file(data / "Uploaded.lua"), line(kNow, "{}"));
    EXPECT_EQ(test::read_file(recent), line(kNow - 1, "{}"));  // found and still recent: left alone
    EXPECT_FALSE(std::filesystem::exists(file(0)));
    EXPECT_FALSE(std::filesystem::exists(file(1)));
}

}  // namespace
}  // namespace vc
