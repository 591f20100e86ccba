// The sample saved-variables generator: its files as the reader sees them, the same bytes for
// the same seed, its output to a file, and its refusals.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/json.h"
#include "lua/generated.h"
#include "lua/reader.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::generated;
using test::run_generator;

TEST(GenSavedvars, FileHoldsBatchesOfEveryKind) {
    auto const text = generated(7, "0.5");
    ASSERT_TRUE(text);
    // About the size asked for: it ends after the batch that reaches it.
    EXPECT_GE(text->size(), 500'000u);
    EXPECT_LT(text->size(), 700'000u);

    auto const db = read_lua_global(*text, "VelmoraDB");
    ASSERT_TRUE(db && *db) << (db ? "absent" : lua_error_display(db.failure()));
    Json const& value = **db;
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.value("addon", Json()), Json("1.4.2"));
    ASSERT_TRUE(value["batches"].is_object());
    EXPECT_GE(value["batches"].size(), 5u);

    std::set<std::string> kinds;
    long long previous_time = 0;
    for (auto const& [id, batch] : value["batches"].items()) {
        // "<unix time>-<number>", and the byte order of the ids is their time order.
        auto const hyphen = id.find('-');
        ASSERT_EQ(hyphen, 10u) << id;
        ASSERT_EQ(id.find_first_not_of("0123456789", hyphen + 1), std::string::npos) << id;
        long long const time = std::stoll(id.substr(0, hyphen));
        EXPECT_GT(time, previous_time) << id;
        previous_time = time;
        ASSERT_TRUE(batch.is_object()) << id;
        for (auto const& [kind, records] : batch.items()) {
            if (!records.empty()) kinds.insert(kind);
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"auctions", "character", "givers", "kills", "loot", "npcs", "quests",
                                            "realm", "tooltips", "trainers", "vendors"}));

    // The escapes and number forms come out as the reader decodes them.
    std::string const whole = compact_json(value);
    for (char const* decoded :
         {"Reward: A \u2014 \u2694\uFE0F \uFFFD \\tcoins. It's \\\"yours\\\".", "See the ]] mark on your map.",
          "\\\"Property of Stormwind.\\\"", "\"mask\":65280", "\"debug\":false", "Interface\\\\Icons\\\\INV_"}) {
        EXPECT_NE(whole.find(decoded), std::string::npos) << decoded;
    }
    auto const second = read_lua_global(*text, "VelmoraCharDB");
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(compact_json(**second), R"({"seen":0})");
}

TEST(GenSavedvars, SameSeedSameBytesAlsoInAFile) {
    // Large enough that a file is written in several pieces.
    auto const one = generated(3, "9");
    ASSERT_TRUE(one);
    auto const other = generated(4, "9");
    ASSERT_TRUE(other);
    EXPECT_NE(*one, *other);

    test::TempDir dir;
    auto const file = dir.path() / "Velmora.lua";
    ASSERT_EQ(run_generator("--size-mb 9 --seed 3 --out '" + file.string() + "'").status, 0);
    std::ifstream in(file, std::ios::binary);
    std::string const written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(written == *one) << "the file differs from standard output";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(GenSavedvars, WrongCommandLinesAndUnwritableOutput) {
    test::TempDir dir;
    for (char const* arguments : {"", "--size-mb 1", "--out -", "--size-mb 0 --out -", "--size-mb x --out -",
                                  "--size-mb 1 --seed -1 --out -", "--size-mb 1 --out - --colour", "--size-mb"}) {
        auto const run = run_generator(std::string(arguments) + " 2>/dev/null");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
    }
    // A folder that does not exist: nothing is written, and the run fails.
    auto const run =
        run_generator("--size-mb 0.1 --out '" + (dir.path() / "none" / "Velmora.lua").string() + "' 2>/dev/null");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace vc
