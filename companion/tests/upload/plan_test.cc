/*
 * Checks the upload planner from the batch edit to the split requests. It covers how a queued
 * batch is edited (an id added, `realm` dropped beside an empty `auctions`), how an upload body is
 * spelled byte for byte, and how a queue is grouped by add-on version, packed under a running
 * total and halved until each request fits. Helpers build queues from texts, drafts of
 * `{"id":ID,"loot":[1,2,3]}` batches and batches of an exact size, so a limit can be set to a
 * body's measured length. Plans are compared as shapes: the ids of each request and whether the
 * prices ride with it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "build_info.h"
#include "common/gzip.h"
#include "support/test_site.h"
#include "upload/plan.h"

namespace vc {
namespace {

using Ids = std::vector<std::string>;

// Each tuple is an id, an add-on version and a batch text. The text is parsed and wrapped by
// make_queued, and a repeated id keeps its last entry because the map entry is assigned over.
QueueMap queue_of(std::vector<std::tuple<std::string, std::string, std::string>> const& entries) {
    QueueMap queue;
    for (auto const& [id, addon, batch] : entries) queue[id] = make_queued(addon, Json::parse(batch));
    return queue;
}

// A batch {"id":ID,"x":"aaa..."} whose compact text is exactly `size` bytes.
std::string batch_of_size(std::string const& id, std::size_t size) {
    // The frame is the batch with an empty `x`, so padding `x` by size minus the frame's length
    // gives exactly `size` bytes. For id "1-1" the frame is 19 bytes, and a size of 100 takes 81
    // letters. `size` must be at least the frame's length.
    std::string const frame = R"({"id":")" + id + R"(","x":""})";
    return R"({"id":")" + id + R"(","x":")" + std::string(size - frame.size(), 'a') + "\"}";
}

// Drafts refer to queued batches; the ones the tests make stay here for the whole run.
DraftBatch queued_batch(std::string const& id, std::string text) {
    // A deque keeps its elements in place as it grows, so the Queued pointers handed to earlier
    // drafts stay valid for the whole run.
    static std::deque<Queued> kept;
    Queued const& queued = kept.emplace_back(Queued{"1.0", std::move(text)});
    // plan_batch_edit runs on the kept copy, so the edit describes the very text the pointer leads
    // to.
    return DraftBatch{&queued, plan_batch_edit(id, queued)};
}

// Gives the queued texts as given, before any edit, in draft order. Comparing these shows which
// batches a draft holds.
std::vector<std::string> texts(UploadDraft const& draft) {
    std::vector<std::string> out;
    for (auto const& batch : draft.batches) out.push_back(batch.queued->batch);
    return out;
}

// Every draft is for add-on "1.0", with one batch per id in the order given. `prices`, when set,
// becomes the draft's auctionator block.
UploadDraft draft_of(Ids ids, std::optional<Json> prices = std::nullopt) {
    UploadDraft draft;
    draft.addon = "1.0";
    for (auto const& id : ids) draft.batches.push_back(queued_batch(id, R"({"id":")" + id + R"(","loot":[1,2,3]})"));
    draft.ids = std::move(ids);
    draft.auctionator = std::move(prices);
    return draft;
}

// Returns the length of the whole JSON body for such a draft. The split tests use it as an exact
// limit.
std::size_t body_size(Ids ids, std::optional<Json> prices = std::nullopt) {
    return build_upload_body(draft_of(std::move(ids), std::move(prices))).size();
}

// A request reduced to what the plan tests compare: its ids in order and whether it carries the
// prices.
struct Shape {
    Ids ids;
    bool prices;
    bool operator==(Shape const&) const = default;
};

// Printed by gtest when two shape lists differ, for example "[a b +prices]".
std::ostream& operator<<(std::ostream& out, Shape const& s) {
    out << '[';
    for (auto const& id : s.ids) out << id << ' ';
    return out << (s.prices ? "+prices]" : "]");
}

std::vector<Shape> shapes(RequestPlan const& plan) {
    std::vector<Shape> out;
    for (auto const& r : plan.requests) out.push_back({r.draft.ids, r.draft.auctionator.has_value()});
    return out;
}

TEST(BatchEdits, IdAddedWhenAbsentAndRealmRemovedWhenAuctionsIsEmpty) {
    struct Case {
        char const* batch;
        char const* edited;
    };
    // The id is added only when the key is missing, so even a null id stays. `realm` goes only
    // when `auctions` is missing, null, [] or {}, while "", 0 and false keep it. Keys come out
    // sorted, numbers and escapes keep their spelling, and text that is not an object is left as
    // it is.
    Case const cases[] = {
        {R"({"loot":[1],"realm":"Kazzak"})", R"({"id":"1700000000-1","loot":[1]})"},
        {R"({"id":5,"auctions":[1],"realm":"R"})", R"({"auctions":[1],"id":5,"realm":"R"})"},
        {R"({"id":null})", R"({"id":null})"},
        {R"({"auctions":null,"realm":"R"})", R"({"auctions":null,"id":"1700000000-1"})"},
        {R"({"auctions":[],"realm":"R"})", R"({"auctions":[],"id":"1700000000-1"})"},
        {R"({"auctions":{},"realm":"R"})", R"({"auctions":{},"id":"1700000000-1"})"},
        {R"({"auctions":{"a":1},"realm":"R"})", R"({"auctions":{"a":1},"id":"1700000000-1","realm":"R"})"},
        {R"({"auctions":"","realm":"R"})", R"({"auctions":"","id":"1700000000-1","realm":"R"})"},
        {R"({"auctions":0,"realm":"R"})", R"({"auctions":0,"id":"1700000000-1","realm":"R"})"},
        {R"({"auctions":false,"realm":"R"})", R"({"auctions":false,"id":"1700000000-1","realm":"R"})"},
        {R"({})", R"({"id":"1700000000-1"})"},
        {R"([{"realm":"R"}])", R"([{"realm":"R"}])"},
        {R"("text")", R"("text")"},
        {R"({"a":1.0,"b":-2,"c":"\u0001é/"})", R"({"a":1.0,"b":-2,"c":"\u0001é/","id":"1700000000-1"})"},
    };
    for (auto const& c : cases) {
        Queued queued = make_queued("1.0", Json::parse(c.batch));
        EXPECT_EQ(edited_batch_text("1700000000-1", queued), c.edited) << c.batch;
    }
}

// Random objects around the keys and values the edits look at, with strings that hold
// brackets, quotes and escapes: the text edit must give what the tree edit gives.
TEST(BatchEdits, TheTextEditMatchesTheTreeEdit) {
    // A fixed seed makes every run check the same 500 objects, so a failure can be repeated.
    std::mt19937 random(7);
    auto pick = [&](auto const& list) { return list[random() % std::size(list)]; };
    // Keys and scalars as they are written in JSON text.
    static char const* const keys[] = {"",   "a",         "i",     "ia",    "ic", "id",    R"(id\")",  "idz",
                                       "ie", R"(\u0001)", R"(\\)", R"(\")", "é",  "realm", "auctions", "z"};
    static char const* const scalars[] = {"null",  "true",        "false",       "0",  "-1.5e3",
                                          R"("")", R"("{[\"]}")", R"("\u0000")", "[]", "{}"};
    // Up to depth 2 a value is a scalar, an array or an object with zero to three members. Past
    // depth 2 it is always a scalar, which ends the nesting. Object keys come from the list and
    // may repeat.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        int const kind = depth > 2 ? 0 : static_cast<int>(random() % 3);
        if (kind == 0) return pick(scalars);
        std::string out(1, kind == 1 ? '[' : '{');
        for (unsigned n = random() % 4; n > 0; --n) {
            // A comma goes in only once the opening bracket has company, that is, before every
            // member but the first.
            if (out.size() > 1) out += ',';
            if (kind == 2) out += std::string("\"") + pick(keys) + "\":";
            out += value(depth + 1);
        }
        return out + (kind == 1 ? ']' : '}');
    };
    // Each round builds a top-level object of zero to five members, again with keys that may
    // repeat.
    for (int round = 0; round < 500; ++round) {
        std::string text = "{";
        for (auto n = random() % 6; n > 0; --n) {
            if (text.size() > 1) text += ',';
            text += std::string("\"") + pick(keys) + "\":" + value(1);
        }
        text += '}';
        Json tree = Json::parse(text);
        // make_queued gets the parsed tree, and edit_batch then edits the tree itself. The text
        // edit applied to the queued text must give the edited tree's compact text.
        Queued const queued = make_queued("1.0", tree);
        edit_batch(tree, "1700000000-1");
        ASSERT_EQ(edited_batch_text("1700000000-1", queued), compact_json(tree)) << queued.batch;
    }
}

TEST(BatchEdits, TextThatIsNotCompactIsEditedAsATree) {
    char const* const text = R"({ "realm" : "R", "loot": [ 1 ] })";
    // Spaces around the keys and colons make the text not compact. The result is still compact and
    // sorted, has no `realm`, and has the new id.
    EXPECT_EQ(edited_batch_text("7-1", Queued{"1.0", text}), R"({"id":"7-1","loot":[1]})");
    // Compact but with repeated keys out of order, split into more pieces than an edit holds.
    char const* const repeated = R"({"a":1,"realm":1,"b":1,"realm":2,"s":1,"realm":3,"t":1})";
    EXPECT_EQ(edited_batch_text("7-1", Queued{"1.0", repeated}), R"({"a":1,"b":1,"id":"7-1","s":1,"t":1})");
}

// Keys go in byte order: addon, auctionator, batches, companion, v, via. The add-on text is
// escaped, and both batch texts already need no edit, so they are copied unchanged, the `[2]`
// array included.
TEST(UploadBody, CompactJsonWithKeysInByteOrder) {
    UploadDraft draft;
    draft.addon = "1.\"4\"";
    draft.ids = {"1-1", "1-2"};
    draft.batches = {queued_batch("1-1", R"({"id":"1-1"})"), queued_batch("1-2", R"([2])")};
    std::string const tail = std::string(R"(],"companion":")") + kVersion + R"(","v":1,"via":"companion"})";
    EXPECT_EQ(build_upload_body(draft), R"({"addon":"1.\"4\"","batches":[{"id":"1-1"},[2])" + tail);

    draft.auctionator = Json::parse(R"({"Realm":{"123":[[19700,5]]}})");
    std::string const body = build_upload_body(draft);
    EXPECT_EQ(body,
              R"({"addon":"1.\"4\"","auctionator":{"Realm":{"123":[[19700,5]]}},"batches":[{"id":"1-1"},[2])" + tail);
    // The same body is built as a tree and serialised with compact_json; the text builder must
    // give identical bytes.
    Json tree = {{"v", 1},
                 {"via", "companion"},
                 {"companion", kVersion},
                 {"addon", draft.addon},
                 {"batches", Json::array({Json::parse(texts(draft)[0]), Json::parse(texts(draft)[1])})},
                 {"auctionator", *draft.auctionator}};
    EXPECT_EQ(body, compact_json(tree));

    // With no batches the list is empty: `"batches":[` followed by the tail's `]`.
    draft.batches.clear();
    draft.ids.clear();
    draft.auctionator.reset();
    EXPECT_EQ(build_upload_body(draft), R"({"addon":"1.\"4\"","batches":[)" + tail);
}

// The prices alone never make a request.
TEST(PlanRequests, EmptyQueueGivesNothingAndDropsThePrices) {
    auto plan = plan_requests({}, Json::parse(R"({"R":{"1":[[1,1]]}})"));
    EXPECT_TRUE(plan.requests.empty());
    EXPECT_TRUE(plan.too_big.empty());
    EXPECT_TRUE(pack_drafts({}, Json::object()).empty());
}

TEST(PlanRequests, GroupsByAddonVersionInByteOrderWithThePricesInTheFirstRequest) {
    // Byte order puts "" before "1.10" before "1.9", since '1' sorts before '9'. The prices go
    // only in the first request, here the one for the empty version, and ids keep byte order
    // inside a group.
    QueueMap const queue = queue_of({
        {"1700000003-1", "1.9", R"({"loot":[3]})"},
        {"1700000001-1", "1.10", R"({"loot":[1]})"},
        {"1700000002-1", "1.9", R"({"loot":[2]})"},
        {"1700000004-1", "1.10", R"({"loot":[4]})"},
        {"1700000000-9", "", R"({"loot":[0]})"},
    });
    Json const prices = Json::parse(R"({"R":{"1":[[19000,7]]}})");
    auto plan = plan_requests(queue, prices);
    ASSERT_EQ(plan.requests.size(), 3u);
    EXPECT_TRUE(plan.too_big.empty());
    EXPECT_EQ(shapes(plan), (std::vector<Shape>{{{"1700000000-9"}, true},
                                                {{"1700000001-1", "1700000004-1"}, false},
                                                {{"1700000002-1", "1700000003-1"}, false}}));
    EXPECT_EQ(plan.requests[1].draft.addon, "1.10");
    EXPECT_EQ(plan.requests[2].draft.addon, "1.9");

    // Each request's gzip is its body, and json_len the body's length.
    for (auto const& request : plan.requests) {
        std::string const body = build_upload_body(request.draft);
        EXPECT_EQ(request.json_len, body.size());
        EXPECT_EQ(test::gunzip(request.gzip), body);
    }
    EXPECT_EQ(test::gunzip(plan.requests[1].gzip),
              std::string(R"({"addon":"1.10","batches":[{"id":"1700000001-1","loot":[1]},)") +
                  R"({"id":"1700000004-1","loot":[4]}],"companion":")" + kVersion + R"(","v":1,"via":"companion"})");
    // Only the first request's body holds the prices, exactly as passed in.
    EXPECT_EQ(Json::parse(*test::gunzip(plan.requests[0].gzip))["auctionator"], prices);
}

TEST(PackDrafts, ABatchJoinsWhileTheRunningTotalStaysWithinTheLimit) {
    // The first batch brings the running total to 7,934,000 (its size plus one).
    std::size_t const first = 7'934'000 - 1;
    // A second batch of 464 bytes still joins the first draft, and one of 465 starts a second
    // draft: that one byte is where the running total passes the limit.
    for (auto [second, drafts] : {std::pair<std::size_t, std::size_t>{464, 1}, {465, 2}}) {
        QueueMap queue;
        queue["1-1"] = Queued{"1.0", batch_of_size("1-1", first)};
        queue["1-2"] = Queued{"1.0", batch_of_size("1-2", second)};
        auto packed = pack_drafts(queue, std::nullopt);
        EXPECT_EQ(packed.size(), drafts) << "second batch of " << second << " bytes";
    }

    // A batch over the limit still gets a draft of its own, between its neighbours.
    QueueMap queue;
    queue["1-1"] = Queued{"1.0", batch_of_size("1-1", 100)};
    // Ten bytes over kMaxJsonBody, this batch still gets a draft of its own from packing, and its
    // neighbours stay in separate drafts around it.
    queue["1-2"] = Queued{"1.0", batch_of_size("1-2", kMaxJsonBody + 10)};
    queue["1-3"] = Queued{"1.0", batch_of_size("1-3", 100)};
    auto packed = pack_drafts(queue, Json::object());
    ASSERT_EQ(packed.size(), 3u);
    EXPECT_EQ(packed[1].ids, Ids{"1-2"});
    // The prices, here an empty object, go with the first draft only.
    EXPECT_TRUE(packed[0].auctionator);
    EXPECT_FALSE(packed[1].auctionator || packed[2].auctionator);
}

TEST(SplitRequests, TheJsonLimitIsInclusiveAndAnOversizedBatchIsTooBig) {
    // The overhead is the body's length minus its one batch's edit size, measured on a draft with
    // the same id. Padding the batch to the limit minus the overhead makes the body exactly
    // kMaxJsonBody bytes. One byte more, and the lone batch, which can't be split further, lands
    // in too_big.
    std::size_t const overhead = body_size({"1-1"}) - draft_of({"1-1"}).batches[0].edit.size;
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        UploadDraft draft;
        draft.addon = "1.0";
        draft.ids = {"1-1"};
        draft.batches = {queued_batch("1-1", batch_of_size("1-1", kMaxJsonBody - overhead + extra))};
        auto plan = split_requests(draft);
        if (extra == 0) {
            ASSERT_EQ(plan.requests.size(), 1u);
            EXPECT_EQ(plan.requests[0].json_len, kMaxJsonBody);
            EXPECT_TRUE(plan.too_big.empty());
        } else {
            EXPECT_TRUE(plan.requests.empty());
            EXPECT_EQ(plan.too_big, Ids{"1-1"});
        }
    }
}

TEST(SplitRequests, TheGzipLimitIsInclusive) {
    UploadDraft const draft = draft_of({"1-1"});
    // The compressed size of the one-batch body. A gzip limit equal to it still passes, and one
    // below it refuses the batch.
    std::uint64_t const gzip = gzip_bytes(build_upload_body(draft)).size();
    EXPECT_EQ(split_requests(draft, {kMaxJsonBody, gzip}).requests.size(), 1u);
    auto plan = split_requests(draft, {kMaxJsonBody, gzip - 1});
    EXPECT_TRUE(plan.requests.empty());
    EXPECT_EQ(plan.too_big, Ids{"1-1"});
}

TEST(SplitRequests, HalvingOrderWithAndWithoutPrices) {
    Json const prices = Json::parse(R"({"Realm":{"100":[[19000,5]],"200":[[19000,6]]}})");
    struct Case {
        char const* what;
        UploadDraft draft;
        std::uint64_t json_limit;
        std::vector<Shape> requests;
        Ids too_big;
    };
    // Each case sets the JSON limit to a measured body length, so a draft fits or misses by a
    // known margin. Halving keeps the batch order and gives the prices to the first half. The
    // longer id "bbbbbbbb" makes its body a few bytes larger than the limit, so it alone goes to
    // too_big while a and c are sent.
    Case const cases[] = {
        {"3 batches with prices: 1 with the prices, then 2 without",
         draft_of({"a", "b", "c"}, prices),
         std::max(body_size({"a"}, prices), body_size({"b", "c"})),
         {{{"a"}, true}, {{"b", "c"}, false}},
         {}},
        {"3 batches: the halves keep the batch order",
         draft_of({"a", "b", "c"}),
         body_size({"a"}),
         {{{"a"}, false}, {{"b"}, false}, {{"c"}, false}},
         {}},
        {"4 batches",
         draft_of({"a", "b", "c", "d"}),
         body_size({"a", "b"}),
         {{{"a", "b"}, false}, {{"c", "d"}, false}},
         {}},
        {"a batch that fits only without the prices sheds them",
         draft_of({"a"}, prices),
         body_size({"a"}),
         {{{"a"}, false}},
         {}},
        {"the prices stay with the first half until a single batch sheds them",
         draft_of({"a", "b"}, prices),
         body_size({"a"}),
         {{{"a"}, false}, {{"b"}, false}},
         {}},
        {"too big even without the prices", draft_of({"a"}, prices), body_size({"a"}) - 1, {}, {"a"}},
        {"too big ones among fitting ones",
         draft_of({"a", "bbbbbbbb", "c"}),
         body_size({"a"}),
         {{{"a"}, false}, {{"c"}, false}},
         {"bbbbbbbb"}},
    };
    for (auto const& c : cases) {
        // The limits are given as JSON first, then gzip. The gzip limit is left at its maximum, so
        // only the JSON limit decides.
        auto plan = split_requests(c.draft, {c.json_limit, kMaxGzipBody});
        EXPECT_EQ(shapes(plan), c.requests) << c.what;
        EXPECT_EQ(plan.too_big, c.too_big) << c.what;
        // Every request must stay within the limit and keep one id per batch.
        for (auto const& request : plan.requests) {
            EXPECT_LE(request.json_len, c.json_limit) << c.what;
            EXPECT_EQ(request.draft.ids.size(), request.draft.batches.size()) << c.what;
        }
    }
}

TEST(HalveRequest, FirstHalfIsTheSmallerAndKeepsThePrices) {
    // With three batches the first half takes one and the second takes two. Only the first keeps
    // the prices (here an empty object), and both keep the add-on version.
    auto [first, second] = halve_request(draft_of({"a", "b", "c"}, Json::object()));
    EXPECT_EQ(first.ids, Ids{"a"});
    EXPECT_EQ(second.ids, (Ids{"b", "c"}));
    EXPECT_EQ(texts(first), texts(draft_of({"a"})));
    EXPECT_EQ(texts(second), texts(draft_of({"b", "c"})));
    EXPECT_TRUE(first.auctionator);
    EXPECT_FALSE(second.auctionator);
    EXPECT_EQ(first.addon, "1.0");
    EXPECT_EQ(second.addon, "1.0");
}

}  // namespace
}  // namespace vc
