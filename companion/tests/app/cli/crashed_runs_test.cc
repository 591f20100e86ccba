// What a killed `--once --send` run leaves behind: every batch in exactly one place, and
// temporary files that the next sending run removes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/child_process.h"
#include "engine/config.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "support/dead_process.h"
#include "support/site_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::SiteAnswer;
using namespace std::chrono_literals;

// Three batches of three add-on versions: one request each, sent in byte order of the versions.
std::vector<std::string> const kIds{"1700000001-1", "1700000002-1", "1700000003-1"};
char const* const kAddons[] = {"1.10", "1.8", "1.9"};

class CrashedRuns : public test::SiteEnv {
protected:
    fs::path const game = dir / "game";

    CrashedRuns() {
        fs::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
        fs::create_directories(dir / "scratch");
    }

    void queue_three_batches() {
        QueueMap queue;
        for (std::size_t i = 0; i < kIds.size(); ++i)
            queue[kIds[i]] = make_queued(kAddons[i], Json::parse(R"({"loot":[1]})"));
        test::write_file(dir / "data" / "queue.json", queue_text(queue));
    }

    test::Child start(std::vector<std::string> args) {
        args.insert(args.begin(), {"--once", "--game", game.string()});
        return test::Child(VC_BINARY, args, dir.path(), dir / "scratch" / "out", dir / "scratch" / "err");
    }
};

// The site holds back one answer; the run is killed while it waits for it. Registration
// comes first, as no token is stored.
TEST_F(CrashedRuns, AKillDuringTheSendLeavesEveryBatchInOnePlace) {
    for (std::size_t stalled = 0; stalled <= kIds.size(); ++stalled) {
        std::string const where = stalled == 0 ? "registering" : "waiting for answer " + std::to_string(stalled);
        fs::remove_all(dir / "data");
        queue_three_batches();
        test::TestSite site;
        ASSERT_TRUE(site.running()) << site.error();
        use_site(site.base_url());
        char const* path = stalled == 0 ? test::kRegisterPath : test::kUploadPath;
        std::size_t const requests = stalled == 0 ? 1 : stalled;
        for (std::size_t i = 1; i < stalled; ++i) {
            site.script(test::kUploadPath, SiteAnswer::json(200, R"({"stored":[")" + kIds[i - 1] + R"("]})"));
        }
        site.script(path, SiteAnswer::stall(10min));

        auto child = start({"--send"});
        ASSERT_TRUE(site.wait_for_requests(path, requests, 60s)) << where;
        ASSERT_EQ(child.kill(), 128 + SIGKILL) << where;

        QueueMap const queue = parse_queue(test::read_file(dir / "data" / "queue.json").value_or(""));
        State const state = parse_state(test::read_file(dir / "data" / "state.json").value_or(""));
        for (std::size_t i = 0; i < kIds.size(); ++i) {
            std::string const& id = kIds[i];
            EXPECT_EQ(queue.count(id) + state.uploaded.count(id) + state.bad.count(id), 1u) << where << ": " << id;
            EXPECT_EQ(state.uploaded.count(id), i + 1 < stalled ? 1u : 0u) << where << ": " << id;
        }
    }
}

// --game and --auctionator are for the run only: the registration's save must not store them,
// as a run ended before its last save leaves config.json as that save wrote it.
TEST_F(CrashedRuns, ARunEndedAfterItsRegistrationKeepsTheStoredSettings) {
    queue_three_batches();
    Config stored;
    stored.game_dir = dir / "stored game";
    stored.paused = true;
    ASSERT_TRUE(save_config(stored).ok());
    test::TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    use_site(site.base_url());
    site.script(test::kUploadPath, SiteAnswer::stall(10min));

    auto child = start({"--send", "--auctionator"});
    ASSERT_TRUE(site.wait_for_requests(test::kUploadPath, 1, 60s));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_EQ(child.wait(), 128 + SIGTERM);

    Config const after = load_config();
    EXPECT_EQ(after.game_dir, stored.game_dir);
    EXPECT_FALSE(after.auctionator);
    Config expected = stored;
    expected.token = "token-1";
    expected.install = "install-1";
    EXPECT_EQ(after, expected);
}

TEST_F(CrashedRuns, ASendingRunRemovesTheTemporaryFilesOfDeadRuns) {
    use_site("http://127.0.0.1:" + std::to_string(closed_port()));
    fs::path const dead = dir / "data" / (".queue.json." + std::to_string(test::dead_pid()) + ".tmp");
    fs::path const live = dir / "data" / (".state.json." + std::to_string(::getpid()) + ".tmp");
    test::write_file(dead, "left by a killed run");
    test::write_file(live, "being written by a running one");

    auto dry = start({});
    EXPECT_EQ(dry.wait_at_most(60s), 0);
    EXPECT_TRUE(fs::exists(dead)) << "a dry run removes nothing";

    auto sending = start({"--send"});
    EXPECT_EQ(sending.wait_at_most(60s), 0) << test::read_file(dir / "scratch" / "out").value_or("");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
}

}  // namespace
}  // namespace vc
