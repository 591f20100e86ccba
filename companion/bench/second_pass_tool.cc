// vc-second_pass GAME_DIR [RUNS]: builds an engine from the data folder (VC_HOME) over
// GAME_DIR in dry-run mode, runs one forced reading pass, then RUNS times (default 3) times
// reading and parsing every add-on file alone next to a second forced pass over the same,
// unchanged files, which should cost no more than that. Prints every time in seconds and the
// ratio of the medians. Exit status 0, 1 when the second pass changed the queue, 2 on a usage
// error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/utf8.h"
#include "engine/engine.h"
#include "engine/intake.h"
#include "lua/reader.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Work>
double seconds_of(Work&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What a pass cannot avoid: every file read, decoded and parsed, and its tree freed.
void read_and_parse(vc::Engine const& engine) {
    for (auto const& files : engine.game.account_files) {
        auto bytes = vc::read_file(files.addon_file);
        if (!bytes) continue;
        std::string text = std::move(*bytes);
        if (!vc::is_valid_utf8(text)) text = vc::utf8_lossy(text);
        auto value = vc::read_lua_global(text, "VelmoraDB");
        (void)value;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: vc-second_pass GAME_DIR [RUNS]\n", stderr);
        return 2;
    }
    int runs = argc == 3 ? std::atoi(argv[2]) : 3;
    if (runs < 1) runs = 1;
    vc::Engine engine = vc::load_engine();
    engine.config.game_dir = std::filesystem::path(argv[1]);
    vc::find_game(engine);
    engine.dry_run = true;

    std::uint64_t first_count = 0;
    double first = seconds_of([&] { first_count = vc::read_addon_db(engine, true); });
    std::printf("first pass: %.3f s, %llu batch(es) taken, %zu waiting\n", first,
                static_cast<unsigned long long>(first_count), engine.queue.size());

    std::vector<double> parse_times, pass_times;
    bool changed = false;
    for (int run = 0; run < runs; ++run) {
        parse_times.push_back(seconds_of([&] { read_and_parse(engine); }));
        std::uint64_t count = 0;
        pass_times.push_back(seconds_of([&] { count = vc::read_addon_db(engine, true); }));
        changed = changed || count != 0;
        std::printf("run %d: read+parse %.3f s, second pass %.3f s (count %llu)\n", run + 1, parse_times.back(),
                    pass_times.back(), static_cast<unsigned long long>(count));
    }
    double parse = median(parse_times), pass = median(pass_times);
    std::printf("median: read+parse %.3f s, second pass %.3f s, ratio %.3f\n", parse, pass, pass / parse);
    return changed ? 1 : 0;
}
