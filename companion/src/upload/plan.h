#pragma once
// Planning the queued batches (and the Auctionator prices) into upload requests: gzip bodies
// of compact JSON that stay within the site's two size limits. Pure computation: no file, no
// network, no clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "engine/queue.h"
#include "upload/batch_edit.h"

namespace vc {

// Both limits are inclusive: a body of exactly the limit fits.
inline constexpr std::uint64_t kMaxJsonBody = 8'000'000 - 65'536;  // 7,934,464 bytes
inline constexpr std::uint64_t kMaxGzipBody = 2'000'000 - 16'384;  // 1,983,616 bytes

struct UploadLimits {
    std::uint64_t json = kMaxJsonBody;
    std::uint64_t gzip = kMaxGzipBody;
};

// One batch of a draft: the queued batch, edited only as a body is written, so that a plan
// over a large queue holds no second copy of its batches.
struct DraftBatch {
    Queued const* queued = nullptr;
    BatchEdit edit;  // planned for this batch and its id; edit.size is the edited text's size
};

// One planned request before compression. It refers to the queue's batches: the queue must
// keep them while the draft is in use.
struct UploadDraft {
    std::string addon;  // the add-on version every batch of the draft was read with
    std::vector<std::string> ids;
    std::vector<DraftBatch> batches;  // in the order of `ids`
    std::optional<Json> auctionator;  // the prices; at most one draft of a plan has them
};

// One ready request.
struct UploadRequest {
    UploadDraft draft;
    std::string gzip;            // the body that is sent
    std::uint64_t json_len = 0;  // bytes of the uncompressed body
};

struct RequestPlan {
    std::vector<UploadRequest> requests;  // in sending order
    std::vector<std::string> too_big;     // ids that fit in no request even alone
};

// Steps of plan_requests before any body is built: the edited batches grouped by add-on
// version (byte order), each group packed in queue order into drafts whose batch sizes plus
// one byte each stay within the JSON limit (a single larger batch still gets a draft of its
// own); the prices go into the first draft, and are dropped when there is none.
std::vector<UploadDraft> pack_drafts(QueueMap const& queue, std::optional<Json> prices);

// The whole plan: pack_drafts, then split_requests on each draft in order.
RequestPlan plan_requests(QueueMap const& queue, std::optional<Json> prices);

// Builds and compresses the draft's body, halving a draft that does not fit (the first half
// tried first, so the requests keep the batch order), retrying a single batch without the
// prices, and reporting a single batch that still does not fit in `too_big`. A body over the
// JSON limit is never compressed.
RequestPlan split_requests(UploadDraft draft, UploadLimits const& limits = {});

// The first floor(n/2) batches with the prices, and the rest without them.
std::pair<UploadDraft, UploadDraft> halve_request(UploadDraft draft);

// The request body: compact JSON of {"addon", "auctionator" (only with prices), "batches" (each
// edited as it is written),
// "companion", "v": 1, "via": "companion"}, keys in that (byte) order.
std::string build_upload_body(UploadDraft const& draft);
// The same body written over `body`, whose room is kept for the next one.
void write_upload_body(std::string& body, UploadDraft const& draft);

}  // namespace vc
