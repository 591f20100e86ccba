// gzip_bytes throughput on the upload-body JSON of bench_input.h (scripts/bench-gzip times
// `gzip -6` on the same bytes).

#include <benchmark/benchmark.h>

#include <string>

#include "bench_input.h"
#include "common/gzip.h"

namespace {

// Arg: how many leading bytes of the input; 0 for all of it. 7,934,464 is the largest upload body.
void BM_GzipBytes(benchmark::State& state) {
    std::string_view bytes = vc::bench::upload_json();
    if (state.range(0) > 0) bytes = bytes.substr(0, static_cast<std::size_t>(state.range(0)));
    std::size_t out = 0;
    for (auto _ : state) {
        std::string gz = vc::gzip_bytes(bytes);
        out = gz.size();
        benchmark::DoNotOptimize(gz.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["input_bytes"] = static_cast<double>(bytes.size());
    state.counters["gzip_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_GzipBytes)->Arg(0)->Arg(7934464)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
