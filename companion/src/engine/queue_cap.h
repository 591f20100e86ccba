#pragma once
// The queue's size cap: the oldest batches go first.

#include <cstdint>
#include <string_view>

#include "engine/queue.h"

namespace vc {

// The most batch JSON the queue keeps: the sum of the compact texts' lengths.
inline constexpr std::uint64_t kQueueCapBytes = 67'108'864;

// Drops the oldest batches (by the time the id starts with, then id, then size) until the
// texts add up to at most `limit` bytes. An id whose part before its first hyphen is no
// signed decimal number (an optional '+' allowed) counts as `now`. True when any was dropped.
bool cap_queue(QueueMap& queue, std::int64_t now, std::uint64_t limit = kQueueCapBytes);

// The time a batch id sorts by in cap_queue.
std::int64_t batch_id_time(std::string_view id, std::int64_t now);

}  // namespace vc
