// Keeping the queue within its size cap by dropping the oldest batches.

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

#include "engine/queue_cap.h"

namespace vc {

// Parses the text before the first hyphen (the whole id when there is none) after dropping one
// leading '+': "1700000000-ab" gives 1700000000 and "+5-x" gives 5, while "-3-x" (empty part),
// "12x-a" (trailing text) and a number too large for 64 bits all give now.
std::int64_t batch_id_time(std::string_view id, std::int64_t now) {
    std::string_view digits = id.substr(0, id.find('-'));
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t time = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    // from_chars would take a sign of its own; the hyphen split leaves none but the '+' form.
    if (digits.empty() || digits.front() == '-' || error != std::errc{} || end != digits.data() + digits.size()) {
        return now;
    }
    return time;
}

bool cap_queue(QueueMap& queue, std::int64_t now, std::uint64_t limit) {
    struct Entry {
        std::int64_t time;
        std::string const* id;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    entries.reserve(queue.size());
    std::uint64_t sum = 0;
    for (auto const& [id, queued] : queue) {
        entries.push_back({batch_id_time(id, now), &id, queued.batch.size()});
        sum += queued.batch.size();
    }
    if (sum <= limit) return false;
    // Ids are unique map keys, so time then id already fixes the order and size never decides;
    // batches with the same time go in byte order of their ids.
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
        return std::tie(a.time, *a.id, a.size) < std::tie(b.time, *b.id, b.size);
    });
    std::vector<std::string> dropped;
    // Drops from the oldest until the sum fits: with a limit of 100 and sizes 60, 50 and 30
    // (oldest first) the sum of 140 loses the 60 and stops at 80.
    for (Entry const& entry : entries) {
        if (sum <= limit) break;
        dropped.push_back(*entry.id);
        sum -= entry.size;
    }
    // Erased only after the walk, from copied ids, because each entry points at a key owned by the
    // map.
    for (auto const& id : dropped) queue.erase(id);
    return !dropped.empty();
}

}  // namespace vc
