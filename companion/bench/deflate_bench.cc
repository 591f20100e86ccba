// The two deflate encoders at level 6 side by side, on upload bodies: zlib's and
// libdeflate's raw deflate streams, without gzip_bytes' header and trailer. The input is the
// file named by VC_GZIP_BENCH_INPUT (scripts/bench-gzip makes it from generated saved
// variables), cut into pieces of the largest upload body, 7,934,464 bytes; without it, the
// synthetic batch JSON of the gzip benchmark. Each run compresses every piece once.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_input.h"

namespace {

constexpr std::size_t kBody = 7'934'464;
constexpr int kLevel = 6;

std::vector<std::string_view> bodies() {
    std::string_view const all = vc::bench::upload_json();
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < all.size(); at += kBody) out.push_back(all.substr(at, kBody));
    return out;
}

std::size_t zlib_deflate(std::string_view in, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    std::size_t const size = z.total_out;
    deflateEnd(&z);
    return size;
}

std::size_t libdeflate_deflate(std::string_view in, std::string& out) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
    if (c == nullptr) std::abort();
    out.resize(libdeflate_deflate_compress_bound(c, in.size()));
    std::size_t const size = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (size == 0) std::abort();
    return size;
}

template <std::size_t (*Deflate)(std::string_view, std::string&)>
void BM_Deflate(benchmark::State& state) {
    auto const pieces = bodies();
    std::string out;
    std::size_t in_bytes = 0, out_bytes = 0;
    for (auto _ : state) {
        in_bytes = out_bytes = 0;
        for (auto piece : pieces) {
            out_bytes += Deflate(piece, out);
            in_bytes += piece.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in_bytes));
    state.counters["input_bytes"] = static_cast<double>(in_bytes);
    state.counters["deflate_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_Deflate<zlib_deflate>)->Name("BM_Deflate/zlib")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Deflate<libdeflate_deflate>)->Name("BM_Deflate/libdeflate")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
