// vc-read_pass [--hash] GAME_DIR: the reading stage of a command-line run as a process of its
// own: builds the engine from the data folder (VC_HOME) over GAME_DIR in dry-run mode, runs
// one forced reading pass (parse, batch texts, queue, cap) and prints the count and the
// queue's size; with --hash also the SHA-256 of the queue.json text the queue would make, to
// compare builds byte for byte. Made for timing a whole run against `lua5.4 FILE`. Exit
// status 0, 1 when the pass listed a problem, 2 on a usage error.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/digest.h"
#include "engine/engine.h"
#include "engine/intake.h"

int main(int argc, char** argv) {
    bool const hash = argc == 3 && std::string_view(argv[1]) == "--hash";
    if (argc != 2 && !hash) {
        std::fputs("usage: vc-read_pass [--hash] GAME_DIR\n", stderr);
        return 2;
    }
    vc::Engine engine = vc::load_engine();
    engine.config.game_dir = std::filesystem::path(argv[argc - 1]);
    engine.dry_run = true;
    vc::find_game(engine);
    std::uint64_t const count = vc::read_addon_db(engine, true);
    std::size_t text = 0;
    for (auto const& [id, queued] : engine.queue) text += queued.batch.size();
    std::printf("%llu batch(es) taken, %zu waiting, %zu bytes of batch text\n", static_cast<unsigned long long>(count),
                engine.queue.size(), text);
    if (hash) std::printf("queue.json sha256 %s\n", vc::sha256_hex(vc::queue_text(engine.queue)).c_str());
    for (auto const& error : engine.errors) std::printf("error: %s\n", error.c_str());
    // The queue is left to the operating system at exit, as a process that ends right away
    // need not free it piece by piece.
    std::fflush(stdout);
    std::_Exit(engine.errors.empty() ? 0 : 1);
}
