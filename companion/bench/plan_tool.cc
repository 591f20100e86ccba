// Planning a full queue into upload requests, timed end to end.
//
//   vc-plan make FILE.lua QUEUE.tsv [MIB]   the batches of FILE.lua's VelmoraDB, in id order,
//                                           while their compact texts stay within MIB mebibytes
//                                           (default 64, the queue's cap); writes one line
//                                           "id TAB addon TAB batch" per batch, and QUEUE.tsv.raw
//                                           with the batch texts alone, for `gzip -6`
//   vc-plan run QUEUE.tsv [RUNS]            loads that queue and runs plan_requests RUNS times
//                                           (default 3); prints each run's time, the plan, and
//                                           the process's peak resident memory; then times the
//                                           batch edits and the packing alone once, and
//                                           gzip_bytes alone on the batch texts once
//
// Compact JSON escapes every control character, so a batch text never holds a tab or a
// line feed and one line per batch is safe.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/gzip.h"
#include "common/json.h"
#include "engine/queue.h"
#include "lua/reader.h"
#include "upload/plan.h"

namespace {

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

int make(char const* lua_path, char const* out_path, std::size_t limit) {
    std::ifstream in(lua_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto db = vc::read_lua_global(text, "VelmoraDB");
    if (!db || !*db || !(**db).is_object() || !(**db).contains("batches") || !(**db)["batches"].is_object()) {
        std::fprintf(stderr, "vc-plan: no VelmoraDB batches in %s\n", lua_path);
        return 1;
    }
    vc::Json const& value = **db;
    std::string const addon =
        value.contains("addon") && value["addon"].is_string() ? value["addon"].get<std::string>() : "";
    std::ofstream tsv(out_path, std::ios::binary);
    std::ofstream raw(std::string(out_path) + ".raw", std::ios::binary);
    std::size_t total = 0, count = 0;
    for (auto const& [id, batch] : value["batches"].items()) {
        if (!batch.is_object() || batch.empty()) continue;
        std::string const compact = vc::compact_json(batch);
        if (total + compact.size() > limit) break;
        total += compact.size();
        ++count;
        tsv << id << '\t' << addon << '\t' << compact << '\n';
        raw << compact;
    }
    std::printf("%zu batches, %zu bytes of batch JSON\n", count, total);
    return total * 100 >= limit * 99 ? 0 : 1;
}

int run(char const* tsv_path, int runs) {
    vc::QueueMap queue;
    std::size_t bytes = 0;
    {
        std::ifstream in(tsv_path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            auto const a = line.find('\t');
            auto const b = line.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            bytes += line.size() - b - 1;
            queue.emplace(line.substr(0, a), vc::Queued{line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
    }
    std::printf("queue: %zu batches, %zu bytes of batch JSON; peak RSS after loading %.1f MiB\n", queue.size(), bytes,
                peak_mib());
    for (int run = 1; run <= runs; ++run) {
        auto const start = std::chrono::steady_clock::now();
        vc::RequestPlan plan = vc::plan_requests(queue, std::nullopt);
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t json = 0, gzip = 0;
        for (auto const& request : plan.requests) {
            json += request.json_len;
            gzip += request.gzip.size();
        }
        std::printf("run %d: %.3f s, %zu requests, %zu too big, %zu bytes JSON, %zu bytes gzip; peak RSS %.1f MiB\n",
                    run, seconds, plan.requests.size(), plan.too_big.size(), json, gzip, peak_mib());
    }
    // The share of the batch edits and the packing, without building or compressing a body.
    auto const start = std::chrono::steady_clock::now();
    std::size_t drafts = vc::pack_drafts(queue, std::nullopt).size();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("edits and packing alone: %.3f s, %zu drafts\n", seconds, drafts);

    // gzip_bytes alone over the same bytes that `gzip -6` is given (QUEUE.tsv.raw).
    std::string raw;
    raw.reserve(bytes);
    for (auto const& [id, queued] : queue) raw += queued.batch;
    auto const gzip_start = std::chrono::steady_clock::now();
    std::size_t const gzip_size = vc::gzip_bytes(raw).size();
    double const gzip_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gzip_start).count();
    std::printf("gzip_bytes alone: %.3f s, %zu bytes\n", gzip_seconds, gzip_size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && (argc == 4 || argc == 5)) {
        return make(argv[2], argv[3], (argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 64) << 20);
    }
    if (mode == "run" && (argc == 3 || argc == 4)) {
        return run(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
    }
    std::fprintf(stderr, "usage: vc-plan make FILE.lua QUEUE.tsv [MIB]\n       vc-plan run QUEUE.tsv [RUNS]\n");
    return 2;
}
