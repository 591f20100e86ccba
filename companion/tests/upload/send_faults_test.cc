// A sending run whose file writes fail, one step at a time: every file stays whole, no
// temporary file stays behind, the run's outcome is unchanged, and every batch is in exactly
// one place, the queue, `uploaded` or `bad`, in memory and in the files as a new engine reads
// them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/site_env.h"
#include "support/test_site.h"
#include "support/write_faults.h"
#include "upload/send.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> const kIds{"1700000001-1", "1700000002-1", "1700000003-1"};

std::size_t places(Engine const& engine, std::string const& id) {
    return engine.queue.count(id) + engine.state.uploaded.count(id) + engine.state.bad.count(id);
}

class SendFaults : public test::SiteEnv {
protected:
    fs::path game = dir / "game";
    fs::path uploaded_file = game / "_retail_" / "Interface" / "AddOns" / "Velmora" / "Data" / "Uploaded.lua";

    struct Run {
        Engine engine;
        SendResult result;
    };

    test::TestSite site;

    // A fresh data folder; three requests, one per add-on version in byte order, of which the
    // site refuses the second.
    Run send() {
        fs::remove_all(dir / "data");
        fs::remove_all(uploaded_file.parent_path());
        fs::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
        site.script(test::kUploadPath, test::SiteAnswer::json(200, R"({"stored":["1700000001-1"]})"));
        site.script(test::kUploadPath, test::SiteAnswer::json(422, "no such item"));
        site.script(test::kUploadPath, test::SiteAnswer::json(200, R"({"stored":["1700000003-1"]})"));
        use_site(site.base_url());
        Engine engine = load_engine(quick_client());
        engine.config.token = "token-0";
        engine.config.game_dir = game;
        find_game(engine);
        char const* addons[] = {"1.10", "1.8", "1.9"};
        for (std::size_t i = 0; i < kIds.size(); ++i) {
            engine.queue[kIds[i]] = make_queued(addons[i], Json::parse(R"({"loot":[1]})"));
        }
        SendResult result = send_batches(engine);
        return Run{std::move(engine), std::move(result)};
    }
};

TEST_F(SendFaults, AFailedWriteKeepsEveryFileWholeAndEveryBatchInOnePlace) {
    ASSERT_TRUE(site.running()) << site.error();
    std::size_t steps = 0;
    std::vector<fs::path> targets;
    Run clean = [&] {
        test::FailingWrites none;
        Run run = send();
        steps = none.steps.size();
        targets = none.targets;
        return run;
    }();
    ASSERT_EQ(clean.result.message, "Sent 2 batches, 1 refused");
    ASSERT_EQ(clean.result.requests, 3u);
    ASSERT_EQ(clean.engine.state.bad.count("1700000002-1"), 1u);
    ASSERT_TRUE(fs::exists(dir / "data" / "rejected" / "1700000002-1.json"));
    ASSERT_GE(steps, 40u) << "both files after each answer and at the end, a refused batch, Uploaded.lua";

    for (std::size_t fail_at = 0; fail_at < steps; ++fail_at) {
        std::string const where =
            "failing step " + std::to_string(fail_at) + " of " + targets[fail_at].filename().string();
        std::optional<Run> run;
        {
            test::FailingWrites hook(fail_at, EIO);
            run = send();
            ASSERT_TRUE(hook.failed()) << where;
            // Each file is missing (nothing was there before) or the last one written whole.
            for (fs::path const& target : targets) {
                auto written = hook.written.find(target);
                EXPECT_EQ(test::read_file(target),
                          written != hook.written.end() ? std::optional(written->second) : std::nullopt)
                    << where << ": " << target;
            }
        }
        EXPECT_TRUE(test::temp_files_below(dir.path()).empty()) << where;
        EXPECT_EQ(run->result.message, clean.result.message) << where;
        EXPECT_EQ(run->engine.queue, clean.engine.queue) << where;
        EXPECT_EQ(run->engine.state.bad.size(), 1u) << where;
        Engine const reloaded = load_engine(nullptr);  // only reads the files
        for (auto const& id : kIds) {
            EXPECT_EQ(places(run->engine, id), 1u) << where << ": " << id << " in memory";
            EXPECT_EQ(places(reloaded, id), 1u) << where << ": " << id << " as reloaded";
        }
    }
}

}  // namespace
}  // namespace vc
