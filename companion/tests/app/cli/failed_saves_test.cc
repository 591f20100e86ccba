// A sending `--once` run whose saves of the data folder's files fail: one line on standard
// error per file left unsaved, exit code 1, and no temporary file left behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/cli/run_once.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/site_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "support/write_faults.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

// A full disk for some files: the write step of the first `count` saves of each named file
// fails with ENOSPC.
class FullDisk : public WriteHook {
public:
    // Installing itself as the write hook on construction and putting back the hook it replaced on
    // destruction ties the fault to this object's scope, so a case's faults cannot leak into the
    // next case. The map is taken by value, so counting down never changes the case table.
    explicit FullDisk(std::map<std::string, std::size_t> failing)
        : failing_(std::move(failing)), replaced_(set_write_hook(this)) {}
    ~FullDisk() override { set_write_hook(replaced_); }
    FullDisk(FullDisk const&) = delete;
    FullDisk& operator=(FullDisk const&) = delete;

    // Called for each step of each file save; returning 0 lets the step go on, and a nonzero value
    // is the errno that step fails with. Only the write step fails. Files are matched by file name
    // alone. Example: with {"state.json", 1}, the first write of state.json counts 1 down to 0 and
    // fails, and every later one passes.
    int at(WriteStep step, fs::path const& target) override {
        if (step != WriteStep::write) return 0;
        auto left = failing_.find(target.filename().string());
        if (left == failing_.end() || left->second == 0) return 0;
        --left->second;
        return ENOSPC;
    }

private:
    std::map<std::string, std::size_t> failing_;
    WriteHook* replaced_;
};

// A failure count large enough that, in these cases, every save of the file in the run is expected
// to fail, so the file is never saved.
constexpr std::size_t kEvery = 1000;

class FailedSaves : public test::SiteEnv {
protected:
    fs::path const game = dir / "game";

    FailedSaves() {
        test::write_file(game / "_retail_" / "WTF" / "Account" / "ACC1" / "SavedVariables" / "Velmora.lua",
                         "VelmoraDB = { addon = \"1.4.2\", batches = {\n"
                         "  [\"1700000000-1\"] = { loot = { { item = 19019 } } },\n"
                         "  [\"1700000000-2\"] = { kills = { { npc = 11502 } } },\n"
                         "} }\n");
    }

    // Builds the expected standard-error line for a file in the data folder; the text after the
    // colon is the ENOSPC message from the C library.
    std::string line(char const* name) const {
        return "Couldn't save " + (dir / "data" / name).string() + ": No space left on device\n";
    }
};

// In the last case each file fails only on its first save, yet nothing is reported and the code is
// 0. So the run saves each of the three files again after that failure.
TEST_F(FailedSaves, EachFileLeftUnsavedIsOneLineAndExitsOne) {
    struct Case {
        char const* what;
        std::map<std::string, std::size_t> failing;
        std::vector<char const*> unsaved;  // the files named on standard error, in this order
    };
    Case const cases[] = {
        {"state.json", {{"state.json", kEvery}}, {"state.json"}},
        {"queue.json", {{"queue.json", kEvery}}, {"queue.json"}},
        {"config.json", {{"config.json", kEvery}}, {"config.json"}},
        {"all three",
         {{"state.json", kEvery}, {"queue.json", kEvery}, {"config.json", kEvery}},
         {"config.json", "queue.json", "state.json"}},
        {"a later save mends the first", {{"state.json", 1}, {"queue.json", 1}, {"config.json", 1}}, {}},
    };
    for (auto const& c : cases) {
        // Without a data folder, each case starts with no token, state or queue, so every run
        // registers and sends the same two batches.
        fs::remove_all(dir / "data");
        test::TestSite site;
        ASSERT_TRUE(site.running()) << site.error();
        use_site(site.base_url());
        int code = 0;
        std::string out;
        std::string err;
        {
            // The inner scope ends the fault and the capture before any check, so the reads below
            // go to a disk that works again.
            FullDisk disk(c.failing);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            code = run_once({"--once", "--send", "--game", game.string()});
            out = testing::internal::GetCapturedStdout();
            err = testing::internal::GetCapturedStderr();
        }
        std::string expected_err;
        for (char const* name : c.unsaved) expected_err += line(name);
        EXPECT_EQ(err, expected_err) << c.what;
        EXPECT_EQ(code, c.unsaved.empty() ? 0 : 1) << c.what;
        // Sending is not affected by the save failures: both batches are stored in one request in
        // every case.
        EXPECT_NE(out.find("\nSent 2 batches (1 request(s), 2 stored, 0 already there, 0 refused)\n"),
                  std::string::npos)
            << c.what << "\n"
            << out;
        // A failed write step must not leave its temporary file behind.
        EXPECT_TRUE(test::temp_files_below(dir / "data").empty()) << c.what;
        // Since the data folder was emptied, a file whose every save failed has no older copy to
        // fall back on and must be absent.
        for (char const* name : c.unsaved) EXPECT_FALSE(fs::exists(dir / "data" / name)) << c.what << ": " << name;
        if (c.unsaved.empty()) {
            EXPECT_EQ(load_state().uploaded.size(), 2u) << c.what;
        }
    }
}

}  // namespace
}  // namespace vc
