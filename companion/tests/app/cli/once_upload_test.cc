// Whole `--once` runs against the local test site: the planned requests, sending, the item
// cache, the exit codes and what config.json keeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/child_process.h"
#include "common/digest.h"
#include "common/gzip.h"
#include "engine/config.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "support/item_cache_fixture.h"
#include "support/site_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::SiteAnswer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// One account file with two batches: one holds two loot items and the other one kill.
std::string const kTwoBatches =
    "VelmoraDB = { addon = \"1.4.2\", batches = {\n"
    "  [\"1700000000-1\"] = { loot = { { item = 19019 }, { item = 17182 } } },\n"
    "  [\"1700000000-2\"] = { kills = { { npc = 11502 } } },\n"
    "} }\n";

// A valid item cache of one row, built by the fixture helper; its bytes are sent as they are and
// compared with what the site receives.
std::string const kCache = test::item_cache_file({{1, 2, 3, "row data"}});

// The test site refuses uploads without a token, so each sending run with an empty data folder
// must register first; the site's first token is "token-1".
test::SiteOptions tokens_required() {
    test::SiteOptions options;
    options.require_token = true;
    return options;
}

// Splits on newlines; a trailing newline adds no empty last line.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test gets its own site, a working folder apart from the data folder, and a game folder
// holding a _retail_ flavor.
class OnceUpload : public test::SiteEnv {
protected:
    test::TestSite site{tokens_required()};
    fs::path const game = dir / "World of Warcraft";
    fs::path const saved_variables = game / "_retail_" / "WTF" / "Account" / "ACC1" / "SavedVariables";
    fs::path const cache_path = game / "_retail_" / "Cache" / "ADB" / "enUS" / "DBCache.bin";

    OnceUpload() {
        fs::create_directories(dir / "cwd");
        fs::create_directories(dir / "scratch");
        fs::create_directories(game / "_retail_" / "WTF");
        use_site(site.base_url());
    }

    // A fatal assertion here stops the test before its body runs if the site failed to start.
    void SetUp() override { ASSERT_TRUE(site.running()) << site.error(); }

    // Every run is a `--once` run; the flag is put first so the arguments a test gives follow it.
    test::RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "--once");
        return test::run_program(VC_BINARY, args, dir / "cwd", dir / "scratch");
    }

    // The report after the reading half: the lines below the per-batch lines.
    static std::vector<std::string> upload_lines(std::string const& out) {
        // Skips up to the "N batch(es) waiting" line, then past it and past the per-batch lines
        // that follow it (two-space indent and " (addon "). Example: for banner, game folder,
        // flavor line, "2 batch(es) waiting (...)", two batch lines, then "Request: ...", i stops
        // at 3, moves to 4 and then to 6, so the result starts at "Request: ...".
        auto lines = lines_of(out);
        std::size_t i = 0;
        while (i < lines.size() && lines[i].find(" batch(es) waiting (") == std::string::npos) ++i;
        // If no summary line exists, i goes one past the end here; the std::min below turns that
        // into an empty result.
        ++i;
        while (i < lines.size() && lines[i].starts_with("  ") && lines[i].find(" (addon ") != std::string::npos) ++i;
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(i, lines.size())), lines.end()};
    }

    // The last line of each dry-run part, naming the site path that would have received it.
    std::string site_line(char const* path) const {
        return "Dry run: nothing was sent. Add --send to send it to " + site.base_url() + path + ".";
    }
};

// With --print the planned body is printed on its own line. The sizes on the line before it are
// checked against that printed text, so the printed body is the one that would be sent. A dry run
// makes no request and creates neither config.json nor state.json.
TEST_F(OnceUpload, DryRunPlansPrintsAndSendsNothing) {
    test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
    test::write_file(cache_path, kCache);

    auto result = run({"--print", "--hotfix", "--game", game.string()});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    auto lines = upload_lines(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    EXPECT_EQ(lines[0], "Request: 2 batch(es), " + std::to_string(lines[1].size()) + " bytes JSON, " +
                            std::to_string(gzip_bytes(lines[1]).size()) + " bytes gzipped")
        << "the printed body is the planned one";
    Json body = Json::parse(lines[1]);
    EXPECT_EQ(body["batches"].size(), 2u);
    EXPECT_EQ(body["batches"][0]["id"], "1700000000-1");
    EXPECT_EQ(lines[2], site_line(test::kUploadPath));
    EXPECT_EQ(lines[3], "Item cache _retail_/enUS: " + cache_path.string());
    EXPECT_EQ(lines[4], "  would send _retail_/enUS: " + std::to_string(kCache.size()) + " bytes, " +
                            std::to_string(gzip_bytes(kCache).size()) + " gzipped, sha256 " + sha256_hex(kCache));
    EXPECT_EQ(lines[5], site_line(test::kHotfixPath));

    EXPECT_THAT(site.requests(), IsEmpty());
    EXPECT_FALSE(fs::exists(dir / "data" / "config.json"));
    EXPECT_FALSE(fs::exists(dir / "data" / "state.json"));
}

// The first run has --hotfix and a file that is not a cache, so only the cache's listing and its
// problem show. The second run has no --hotfix and no batches, so nothing follows the batch
// summary.
TEST_F(OnceUpload, DryRunWithNothingToPlanPrintsNoDryRunLines) {
    // A broken cache is listed with its problem; nothing would be sent, so no dry-run line.
    test::write_file(cache_path, "not a cache");
    auto result = run({"--hotfix", "--game", game.string()});
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(upload_lines(result.out), ElementsAre("Item cache _retail_/enUS: " + cache_path.string(),
                                                      "  not sent: _retail_/enUS: not a DBCache.bin"));

    auto plain = run({"--game", game.string()});
    EXPECT_THAT(upload_lines(plain.out), IsEmpty()) << plain.out;
}

// An 8,000,000-character value makes the only batch too big to send. Its line is all that follows
// the summary, and the run still exits 0.
TEST_F(OnceUpload, OnlyBatchesTooBigToSend) {
    test::write_file(saved_variables / "Velmora.lua", "VelmoraDB = { batches = { [\"1700000000-1\"] = { tooltips = \"" +
                                                          std::string(8'000'000, 'x') + "\" } } }\n");
    auto result = run({"--game", game.string()});
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(upload_lines(result.out), ElementsAre("  1700000000-1 is too big to send"));
}

// The second run finds the queue empty and the cache unchanged, so it sends nothing. It also asks
// for no new token: the site has issued one in all.
TEST_F(OnceUpload, SendsTheBatchesAndTheItemCacheThenNothingTwice) {
    test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
    test::write_file(cache_path, kCache);

    auto first = run({"--send", "--hotfix", "--game", game.string()});
    EXPECT_EQ(first.code, 0) << first.out;
    auto lines = upload_lines(first.out);
    ASSERT_EQ(lines.size(), 4u) << first.out;
    EXPECT_THAT(lines[0], MatchesRegex("Request: 2 batch\\(es\\), [0-9]+ bytes JSON, [0-9]+ bytes gzipped"));
    EXPECT_THAT(lines[1], MatchesRegex(".+ \\(1 request\\(s\\), 2 stored, 0 already there, 0 refused\\)"));
    EXPECT_EQ(lines[2], "Item cache _retail_/enUS: " + cache_path.string());
    EXPECT_EQ(lines[3], "Sent the item cache (1 file) (1 stored, 0 sent before)");
    EXPECT_EQ(site.stored_batches().size(), 2u);
    ASSERT_EQ(site.requests_to(test::kHotfixPath).size(), 1u);
    EXPECT_EQ(site.requests_to(test::kHotfixPath)[0].unzipped, kCache);
    EXPECT_EQ(load_config().token, "token-1") << "the registration is kept";

    auto second = run({"--send", "--hotfix", "--game", game.string()});
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_THAT(upload_lines(second.out),
                ElementsAre("Nothing to send.", "Item cache _retail_/enUS: " + cache_path.string(),
                            "The item cache has no new rows since it was sent (0 stored, 1 sent before)"));
    EXPECT_EQ(site.issued_tokens().size(), 1u) << "the stored token serves the second run";
}

// Each case has its own VC_HOME, so no token, queue or state carries over from an earlier case.
// The site stays the same, so its token count grows each time. Any failed part, batches or item
// cache, makes the exit code 1, and a 503 with Retry-After still counts as a failure.
TEST_F(OnceUpload, ExitCodes) {
    struct Case {
        char const* what;
        bool batches;
        bool hotfix;
        std::vector<SiteAnswer> upload;  // scripted answers; none: the site's default
        std::vector<SiteAnswer> item_cache;
        int code;
    };
    SiteAnswer wait = SiteAnswer::json(503, "");
    wait.headers.push_back({"Retry-After", "120"});
    Case const cases[] = {
        {"empty queue", false, false, {}, {}, 0},
        {"empty queue, item cache fails", false, true, {}, {SiteAnswer::json(503, "")}, 1},
        {"send done", true, false, {}, {}, 0},
        {"send done, item cache sent", true, true, {}, {}, 0},
        {"send done, item cache fails", true, true, {}, {SiteAnswer::json(503, "")}, 1},
        {"send failed", true, false, {SiteAnswer::json(503, "")}, {}, 1},
        {"send failed with a wait", true, false, {wait}, {}, 1},
    };
    test::write_file(cache_path, kCache);
    int n = 0;
    for (auto const& c : cases) {
        // ++n numbers the folders data1 to data7; the guard lives only for this iteration.
        test::EnvGuard fresh_data{"VC_HOME", (dir / ("data" + std::to_string(++n))).string()};
        // Removing the account folder makes the cases without batches read no file at all.
        fs::remove_all(saved_variables);
        if (c.batches) test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
        // Scripted answers are set before the run; a case that scripts none gets the site's
        // default answers.
        for (auto const& a : c.upload) site.script(test::kUploadPath, a);
        for (auto const& a : c.item_cache) site.script(test::kHotfixPath, a);
        std::vector<std::string> args{"--send", "--game", game.string()};
        if (c.hotfix) args.push_back("--hotfix");

        auto result = run(args);
        EXPECT_EQ(result.code, c.code) << c.what << "\n" << result.out << result.err;
        EXPECT_EQ(result.out.find("Nothing to send.\n") != std::string::npos, !c.batches) << c.what;
        // Every case sends, so every case registers and writes config.json in its own data folder,
        // even when a part fails.
        EXPECT_TRUE(fs::exists(dir / ("data" + std::to_string(n)) / "config.json")) << c.what;
    }
    // Without --send the same cache and folder give exit code 0, as nothing is sent to fail.
    EXPECT_EQ(run({"--game", game.string(), "--hotfix"}).code, 0) << "a dry run";
}

// The status line came, the body did not: the site counts as unreachable, the run exits 1
// and the batches wait for the next run, which sends them.
TEST_F(OnceUpload, AnAnswerWhoseBodyFailsToArriveLeavesTheBatchesQueued) {
    // Both cases run against the same data folder. The batches stay queued after each failure, so
    // the queue still holds 2 after the second case too.
    test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
    struct Case {
        char const* what;
        SiteAnswer answer;
    };
    Case const cases[] = {
        {"closed after 5 bytes", SiteAnswer::drop(5)},
        {"a body without end", SiteAnswer::flood(SiteAnswer::kEndless)},
    };
    for (auto const& c : cases) {
        // drop(5) ends the connection after 5 bytes of the answer; flood(kEndless) sends a body
        // with no end.
        site.script(test::kUploadPath, c.answer);
        auto result = run({"--send", "--game", game.string()});
        EXPECT_EQ(result.code, 1) << c.what << "\n" << result.out << result.err;
        auto lines = upload_lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << c.what << "\n" << result.out;
        EXPECT_THAT(
            lines[1],
            MatchesRegex("The site can't be reached: .+ \\(1 request\\(s\\), 0 stored, 0 already there, 0 refused\\)"))
            << c.what;
        EXPECT_EQ(load_queue().size(), 2u) << c.what;
    }
    EXPECT_THAT(site.stored_batches(), IsEmpty());

    // With nothing left scripted, the site answers normally, and this run sends both queued
    // batches and empties the queue.
    auto again = run({"--send", "--game", game.string()});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(site.stored_batches().size(), 2u);
    EXPECT_THAT(load_queue(), IsEmpty());
}

TEST_F(OnceUpload, ConfigJsonKeepsItsSettingsAndTakesTheRegistration) {
    test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
    Config stored;
    stored.game_dir = dir / "stored game";
    stored.flavor = "_retail_";
    stored.paused = true;
    ASSERT_TRUE(save_config(stored).ok());
    // Read as bytes so the dry run below can be shown to leave the file exactly as it was.
    std::string const before = *test::read_file(dir / "data" / "config.json");

    auto dry = run({"--auctionator", "--game", game.string()});
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(test::read_file(dir / "data" / "config.json"), before) << "no --send, no write";

    auto sent = run({"--send", "--auctionator", "--game", game.string()});
    EXPECT_EQ(sent.code, 0) << sent.out;
    ASSERT_FALSE(upload_lines(sent.out).empty()) << sent.out;
    // --auctionator takes effect for this run even though it is not saved: the report starts with
    // the Auctionator line, and finds no prices since no Auctionator.lua exists.
    EXPECT_EQ(upload_lines(sent.out)[0], "Auctionator: no prices found");
    Config after = load_config();
    Config expected = stored;
    expected.install = "install-1";
    expected.token = "token-1";
    // After the send, only install and token differ from what was stored; game_dir, flavor and
    // paused keep their stored values.
    EXPECT_EQ(after, expected) << "neither --game nor --auctionator reaches the file";
}

TEST_F(OnceUpload, StoredAuctionatorSettingReportsAndSendsThePrices) {
    test::write_file(saved_variables / "Velmora.lua", kTwoBatches);
    // Two realm keys and three item ids in all, the counts the report gives below.
    test::write_file(saved_variables / "Auctionator.lua",
                     "AUCTIONATOR_PRICE_DATABASE = {\n"
                     "  [\"Silvermoon\"] = { [\"19019\"] = { h = { [\"20061\"] = 950 } }, [\"17182\"] = { h = { "
                     "[\"20060\"] = 5 } } },\n"
                     "  [\"Argent Dawn\"] = { [\"12360\"] = { h = { [\"20061\"] = 12 } } },\n"
                     "}\n");
    Config stored;
    stored.auctionator = true;
    // The setting comes only from config.json here: the command line has no --auctionator.
    ASSERT_TRUE(save_config(stored).ok());

    auto result = run({"--send", "--game", game.string()});
    EXPECT_EQ(result.code, 0) << result.out;
    auto lines = upload_lines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], "Auctionator: 2 realm key(s), 3 item(s) with prices in the last 7 days");
    EXPECT_THAT(
        lines[1],
        MatchesRegex("Request: 2 batch\\(es\\) \\+ Auctionator prices, [0-9]+ bytes JSON, [0-9]+ bytes gzipped"));
    ASSERT_EQ(site.requests_to(test::kUploadPath).size(), 1u);
    // Each item's h table goes into the request as a list of key and value pairs; for Argent
    // Dawn's 12360 that is [[20061, 12]].
    EXPECT_EQ(site.requests_to(test::kUploadPath)[0].json()["auctionator"]["Argent Dawn"]["12360"],
              Json::parse("[[20061, 12]]"));
}

}  // namespace
}  // namespace vc
