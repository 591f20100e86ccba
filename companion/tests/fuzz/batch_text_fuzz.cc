// libFuzzer target for the scanners that work on a batch's compact JSON text without building
// its tree: the counts per kind, the edits a batch gets on its way into a request, and the
// pretty layout of queue.json. Any bytes must pass through them without a crash or an
// exception; on the compact text of a JSON value each must give what the tree gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"
#include "common/json_reindent.h"
#include "engine/batch_counts.h"
#include "engine/queue.h"
#include "fuzz/fuzz_check.h"
#include "support/json_oracle.h"
#include "upload/batch_edit.h"

namespace {

// A queue id with the characters that JSON text must escape.
std::string const kId = "1700000000-\"7\"\\";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes = vc::fuzz::bytes_of(data, size);
    (void)vc::count_categories_in_text(bytes);
    (void)vc::edited_batch_text(kId, vc::Queued{"1.0", std::string(bytes)});
    std::string copied;
    vc::append_pretty_from_compact(copied, bytes, 2);

    // As deep as a batch of the Lua reader may be.
    auto document = vc::read_strict_json(bytes, {257, 0});
    if (!document) return 0;
    vc::Json const& batch = document->root;
    std::string const compact = vc::compact_json(batch);

    VC_REQUIRE(vc::count_categories_in_text(compact) == vc::count_categories(batch));

    vc::Json edited = batch;
    vc::edit_batch(edited, kId);
    VC_REQUIRE(vc::edited_batch_text(kId, vc::Queued{"1.0", compact}) == vc::compact_json(edited));

    for (int level : {0, 3}) {
        std::string pretty, expected;
        vc::append_pretty_from_compact(pretty, compact, level);
        vc::append_pretty_json(expected, batch, level);
        VC_REQUIRE(pretty == expected);
    }
    return 0;
}
