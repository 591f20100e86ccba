// libFuzzer target for the queue.json reader, which turns each waiting batch into compact
// text while it reads. Every batch read is the canonical compact text of its own value, and
// the queue read from any bytes is one that writing and reading again gives back unchanged.

#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "engine/queue.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    vc::QueueMap const queue = vc::parse_queue(vc::fuzz::bytes_of(data, size));
    for (auto const& [id, queued] : queue) {
        vc::Json const value = vc::Json::parse(queued.batch, nullptr, false);
        VC_REQUIRE(!value.is_discarded() && vc::compact_json(value) == queued.batch);
    }
    VC_REQUIRE(vc::parse_queue(vc::queue_text(queue)) == queue);
    return 0;
}
