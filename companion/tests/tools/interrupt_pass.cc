// vc-interrupt-pass GAME_DIR: builds an engine from the data folder (VC_HOME), points it at
// GAME_DIR and runs one forced reading pass that writes its files (queue.json, state.json,
// Uploaded.lua), then prints the pass's count. At every step of every file write, and once
// each file is replaced, it writes the line "STEP NAME" to standard error (the step as below,
// the target's file name) and stops itself with SIGSTOP; the interrupted-pass test lets it go
// on with SIGCONT or kills it there.

#include <csignal>
#include <cstdio>

#include "engine/engine.h"
#include "engine/intake.h"
#include "platform/files.h"

namespace {

char const* step_name(vc::WriteStep step) {
    switch (step) {
        case vc::WriteStep::make_folder: return "make_folder";
        case vc::WriteStep::open: return "open";
        case vc::WriteStep::write: return "write";
        case vc::WriteStep::flush: return "flush";
        case vc::WriteStep::rename: return "rename";
        case vc::WriteStep::done: return "done";
    }
    return "?";
}

struct StopAtEveryStep : vc::WriteHook {
    int at(vc::WriteStep step, std::filesystem::path const& target) override {
        std::fprintf(stderr, "%s %s\n", step_name(step), target.filename().c_str());
        std::fflush(stderr);
        std::raise(SIGSTOP);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vc-interrupt-pass GAME_DIR\n", stderr);
        return 2;
    }
    StopAtEveryStep stops;
    vc::set_write_hook(&stops);
    vc::Engine engine = vc::load_engine();
    engine.config.game_dir = std::filesystem::path(argv[1]);
    vc::find_game(engine);
    std::uint64_t count = vc::read_addon_db(engine, true);
    std::printf("%llu\n", static_cast<unsigned long long>(count));
    return 0;
}
