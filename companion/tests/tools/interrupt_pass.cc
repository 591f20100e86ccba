// vc-interrupt-pass GAME_DIR: builds an engine from the data folder (VC_HOME), points it at
// GAME_DIR and runs one forced reading pass that writes its files (queue.json, state.json,
// Uploaded.lua), then prints the pass's count. The interrupted-pass test kills it part-way.

#include <cstdio>

#include "engine/engine.h"
#include "engine/intake.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vc-interrupt-pass GAME_DIR\n", stderr);
        return 2;
    }
    vc::Engine engine = vc::load_engine();
    engine.config.game_dir = std::filesystem::path(argv[1]);
    vc::find_game(engine);
    std::uint64_t count = vc::read_addon_db(engine, true);
    std::printf("%llu\n", static_cast<unsigned long long>(count));
    return 0;
}
