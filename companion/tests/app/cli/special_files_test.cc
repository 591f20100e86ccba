// Files that the program reads, put there as a FIFO or as a link to /dev/zero: each counts as
// unreadable, so a whole `--once --send --hotfix` run ends as it does without the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/cli/child_process.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One isolated machine with a game whose add-on is installed and nothing to send; the site is
// never asked, as there is neither a batch nor an item cache.
struct Machine {
    test::TempDir tmp;
    test::IsolatedEnv env{tmp};
    test::EnvGuard site{"VC_SITE", "http://127.0.0.1:9"};
    fs::path game = tmp / "game";

    Machine() {
        fs::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
        fs::create_directories(game / "_retail_" / "WTF" / "Account" / "ACC" / "SavedVariables");
        fs::create_directories(game / "_retail_" / "Cache" / "ADB" / "enUS");
        fs::create_directories(tmp / "data");
        fs::create_directories(tmp / "wine");
        fs::create_directories(tmp / "scratch");
    }

    struct Outcome {
        int code = -1;
        std::string out;
        std::string err;
    };
    // The run's report with this machine's folder written as TMP.
    Outcome run() {
        test::Child child(VC_BINARY, {"--once", "--send", "--hotfix", "--game", game.string()}, tmp.path(),
                          tmp / "scratch" / "out", tmp / "scratch" / "err");
        Outcome outcome{child.wait_at_most(60s), test::read_file(tmp / "scratch" / "out").value_or(""),
                        test::read_file(tmp / "scratch" / "err").value_or("")};
        for (std::string* text : {&outcome.out, &outcome.err}) {
            for (auto at = text->find(tmp.path().string()); at != std::string::npos;
                 at = text->find(tmp.path().string())) {
                text->replace(at, tmp.path().string().size(), "TMP");
            }
        }
        return outcome;
    }
};

TEST(SpecialFiles, CountAsUnreadable) {
    Machine plain;
    auto const expected = plain.run();
    ASSERT_EQ(expected.code, 0) << expected.out << expected.err;

    struct File {
        char const* path;
        bool written;  // the run replaces it with a regular file
    };
    File const files[] = {
        {"data/config.json", true},
        {"data/state.json", true},
        {"data/queue.json", false},
        {"wine/system.reg", false},
        {"game/_retail_/Interface/AddOns/Velmora/Data/Uploaded.lua", true},
        {"game/_retail_/WTF/Account/ACC/SavedVariables/Velmora.lua", false},
        {"game/_retail_/Cache/ADB/enUS/DBCache.bin", false},
    };
    for (File const& file : files) {
        for (bool fifo : {true, false}) {
            std::string const what = std::string(file.path) + (fifo ? " as a FIFO" : " as a link to /dev/zero");
            Machine machine;
            fs::path const path = machine.tmp / file.path;
            fs::create_directories(path.parent_path());
            if (fifo) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << what;
            } else {
                fs::create_symlink("/dev/zero", path);
            }
            auto const outcome = machine.run();
            EXPECT_EQ(outcome.code, expected.code) << what;
            EXPECT_EQ(outcome.out, expected.out) << what;
            EXPECT_EQ(outcome.err, expected.err) << what;
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(path)), file.written) << what;
        }
    }
}

}  // namespace
}  // namespace vc
