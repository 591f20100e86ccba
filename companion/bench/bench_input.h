#pragma once
// The upload-body JSON the compression benchmarks read: the file named by VC_GZIP_BENCH_INPUT
// (scripts/bench-gzip makes it from generated saved variables with vc-upload_json), else 64 MiB
// of synthetic batch JSON made here. Read or made once per process.

#include <string_view>

namespace vc::bench {

std::string_view upload_json();

}  // namespace vc::bench
