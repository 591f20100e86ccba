#pragma once
// Records per kind of one waiting batch.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vc {

// The counts per kind read straight from a batch's compact JSON text (a Queued record's
// `batch`), without building its tree: only the kinds with a count above 0; empty when the
// text is not JSON.
std::map<std::string, std::uint64_t> count_categories_in_text(std::string_view batch);

}  // namespace vc
