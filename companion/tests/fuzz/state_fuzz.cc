// libFuzzer target for the state.json reader and the strict JSON reader under it. The strict
// reader takes exactly the JSON texts that nlohmann's own reader takes, less those with a
// byte-order mark or nested too deep, and builds the same tree; the state read from any
// bytes is one that writing and reading again gives back unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"
#include "engine/state.h"
#include "fuzz/fuzz_check.h"

namespace {

// Arrays and objects nested in the value, itself counted.
std::size_t nesting(vc::Json const& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (auto const& inner : value) deepest = std::max(deepest, nesting(inner));
    return deepest + 1;
}

void check_strict_reader(std::string_view bytes) {
    vc::Json const lenient = vc::Json::parse(bytes, nullptr, false);
    auto const strict = vc::read_strict_json(bytes, {vc::kStateFileMaxDepth, 0});
    bool const should_read =
        !lenient.is_discarded() && !bytes.starts_with("\xEF\xBB\xBF") && nesting(lenient) <= vc::kStateFileMaxDepth;
    VC_REQUIRE(static_cast<bool>(strict) == should_read);
    if (strict) VC_REQUIRE(strict->root == lenient);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes = vc::fuzz::bytes_of(data, size);
    check_strict_reader(bytes);
    vc::State const state = vc::parse_state(bytes);
    VC_REQUIRE(vc::parse_state(vc::state_text(state)) == state);
    return 0;
}
