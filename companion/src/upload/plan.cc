/*
 * Turns the queue into ready upload requests in two stages. pack_drafts groups batches by add-on
 * version and packs them by their planned edited sizes; split_into then builds and gzips each
 * draft's body, halving any draft that is over a limit. Drafts point at the queue's own Queued
 * entries, and each batch is edited only while its body is written. One Scratch holds the body
 * string and gzip room, and it is reused for every body of a plan.
 */
#include "upload/plan.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>

#include "build_info.h"
#include "common/gzip.h"

namespace vc {
namespace {

struct Entry {
    std::string const* id;
    DraftBatch batch;
};

// The buffers that every body of a plan is built and compressed in.
struct Scratch {
    std::string body;
    GzipRoom room;
};

// work is used as a stack at its front. Halves are pushed second-then-first, so the first half is
// tried next and requests keep batch order. A body over the JSON limit skips gzip through the
// short-circuit.
void split_into(RequestPlan& plan, UploadDraft draft, UploadLimits const& limits, Scratch& scratch) {
    std::deque<UploadDraft> work;
    work.push_back(std::move(draft));
    std::string& body = scratch.body;
    while (!work.empty()) {
        UploadDraft next = std::move(work.front());
        work.pop_front();
        write_upload_body(body, next);
        if (body.size() <= limits.json) {
            std::string gzip = gzip_bytes(body, scratch.room);
            if (gzip.size() <= limits.gzip) {
                // Taken now because `body` is overwritten on the next pass.
                std::uint64_t const json_len = body.size();
                plan.requests.push_back(UploadRequest{std::move(next), std::move(gzip), json_len});
                continue;
            }
        }
        // Halving is tried before dropping the prices; halve_request leaves them with the first
        // half.
        if (next.batches.size() >= 2) {
            auto [first, second] = halve_request(std::move(next));
            work.push_front(std::move(second));
            work.push_front(std::move(first));
        } else if (next.auctionator) {
            next.auctionator.reset();
            work.push_front(std::move(next));
        } else {
            // Only a single batch without prices reaches this branch.
            for (auto& id : next.ids) plan.too_big.push_back(std::move(id));
        }
    }
}

}  // namespace

// The map's keys view the queue's addon strings, and the map is walked in their byte order.
std::vector<UploadDraft> pack_drafts(QueueMap const& queue, std::optional<Json> prices) {
    // add-on version -> the group's batches in queue order
    std::map<std::string_view, std::vector<Entry>> groups;
    for (auto const& [id, queued] : queue) {
        groups[queued.addon].push_back(Entry{&id, DraftBatch{&queued, plan_batch_edit(id, queued)}});
    }

    std::vector<UploadDraft> drafts;
    for (auto& [addon, entries] : groups) {
        UploadDraft draft;
        draft.addon = std::string(addon);
        std::uint64_t total = 0;
        for (auto const& entry : entries) {
            std::uint64_t const size = entry.batch.edit.size;
            // The first batch of a draft is always taken, so a batch larger than the limit still
            // gets a draft of its own. The real envelope is not counted here; split_into checks
            // the true size.
            if (!draft.ids.empty() && total + size > kMaxJsonBody) {
                drafts.push_back(std::move(draft));
                draft = UploadDraft{};
                draft.addon = std::string(addon);
                total = 0;
            }
            draft.ids.push_back(*entry.id);
            draft.batches.push_back(entry.batch);
            // The extra byte is the comma before the next batch. With batches of 4,000,000 and
            // 3,934,463 bytes, 4,000,001 + 3,934,463 = 7,934,464, which is not over kMaxJsonBody,
            // so both share one draft.
            total += size + 1;
        }
        if (!draft.ids.empty()) drafts.push_back(std::move(draft));
    }
    if (prices && !drafts.empty()) drafts.front().auctionator = std::move(prices);
    return drafts;
}

RequestPlan plan_requests(QueueMap const& queue, std::optional<Json> prices) {
    RequestPlan plan;
    Scratch scratch;
    // Default limits; the same scratch serves every draft.
    for (auto& draft : pack_drafts(queue, std::move(prices))) split_into(plan, std::move(draft), {}, scratch);
    return plan;
}

RequestPlan split_requests(UploadDraft draft, UploadLimits const& limits) {
    RequestPlan plan;
    Scratch scratch;
    split_into(plan, std::move(draft), limits, scratch);
    return plan;
}

// With 5 batches, cut = 2: the first two stay in `draft` with any prices, and three move to
// `second`. With one batch, cut = 0 and the first half is empty; both callers halve only drafts of
// two or more.
std::pair<UploadDraft, UploadDraft> halve_request(UploadDraft draft) {
    std::size_t const cut = draft.batches.size() / 2;
    UploadDraft second;
    second.addon = draft.addon;
    second.ids.assign(std::make_move_iterator(draft.ids.begin() + static_cast<std::ptrdiff_t>(cut)),
                      std::make_move_iterator(draft.ids.end()));
    second.batches.assign(std::make_move_iterator(draft.batches.begin() + static_cast<std::ptrdiff_t>(cut)),
                          std::make_move_iterator(draft.batches.end()));
    draft.ids.resize(cut);
    draft.batches.resize(cut);
    return {std::move(draft), std::move(second)};
}

std::string build_upload_body(UploadDraft const& draft) {
    std::string body;
    write_upload_body(body, draft);
    return body;
}

void write_upload_body(std::string& body, UploadDraft const& draft) {
    std::string prices;
    if (draft.auctionator) append_compact_json(prices, *draft.auctionator);
    // Only a reserve estimate: 64 covers the fixed keys and punctuation, plus one comma's byte per
    // batch. The prices are written once up front so their size is known.
    std::size_t size = 64 + json_string_size(draft.addon) + prices.size() + json_string_size(kVersion);
    for (auto const& batch : draft.batches) size += batch.edit.size + 1;

    body.clear();
    body.reserve(size);
    body += "{\"addon\":";
    append_json_string(body, draft.addon);
    if (draft.auctionator) {
        body += ",\"auctionator\":";
        body += prices;
    }
    body += ",\"batches\":[";
    // ids and batches are paired by index, and only as many as both vectors hold are written.
    std::size_t const n = std::min(draft.ids.size(), draft.batches.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) body += ',';
        append_edited_batch(body, draft.ids[i], *draft.batches[i].queued, draft.batches[i].edit);
    }
    body += "],\"companion\":";
    append_json_string(body, kVersion);
    body += ",\"v\":1,\"via\":\"companion\"}";
}

}  // namespace vc
