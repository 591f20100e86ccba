/*
 * Checks how state.json and queue.json text is read and written. Table-driven cases give
 * parse_state and parse_queue raw bytes and compare the result with the expected records, fixed
 * strings pin the written layouts, and save/load round trips run under a temporary home. The
 * reading cases show that one bad field, a repeated known key, an out-of-range number or malformed
 * JSON makes the whole file read as defaults or as an empty queue, while unknown keys are skipped.
 * Smaller tests cover turning a queued batch back into a JSON value and the exact-id match of
 * is_batch_known.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "engine/queue.h"
#include "engine/state.h"
#include "support/json_oracle.h"
#include "support/temp_dir.h"

namespace vc {

// gtest finds this overload by argument-dependent lookup in namespace vc, so a failed queue
// comparison prints each entry's add-on version and batch text.
void PrintTo(Queued const& queued, std::ostream* os) {
    *os << "{addon: " << queued.addon << ", batch: " << queued.batch << "}";
}

namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

// Builds a default-constructed Record and lets the lambda set a few fields, so each expected value
// reads as the defaults plus only what the case changes.
template <class Record, class Change>
Record with(Change change) {
    Record record;
    change(record);
    return record;
}

// A State that differs from the defaults only in batches_sent; sent(5) is what a file holding just
// that valid field reads as.
State sent(std::uint64_t batches) {
    return with<State>([&](State& s) { s.batches_sent = batches; });
}

// Wraps inner in levels brackets on each side, so nested_arrays(3) is "[[[1]]]"; used to sit right
// at the nesting limit and one past it.
std::string nested_arrays(int levels, std::string_view inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Points VC_HOME at dir/data, so load and save use files under the temporary folder; dir is
// declared first because home's initializer reads it and members are built in declaration order.
class EngineFiles : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard home{"VC_HOME", (dir / "data").string()};
};

// Each row is raw file bytes and the State it must read as. A leading byte order mark, a comment,
// a trailing comma, text after the value, a lone surrogate escape or invalid UTF-8 all give the
// defaults, but trailing whitespace does not. Known fields need exactly their type: integer fields
// reject 1.0 and 1e3, batches_sent spans 0 to 18446744073709551615, uploaded stamps span the int64
// range, and null reads for last_upload but rejects the file for uploaded. A repeated top-level
// known key rejects the file, while inside uploaded the later of a repeated id wins.
TEST(StateReading, Rules) {
    struct Case {
        std::string bytes;
        State expected;
    };
    State const defaults;
    // The array form takes thirteen values by position in the layout order pinned below, so the 3
    // at index 6 lands in batches_sent and the nulls and empty objects leave the rest at defaults;
    // a shorter array fills only the leading fields, and a fourteenth element rejects the file.
    std::string const thirteen = R"([{}, {}, null, null, {}, {}, 3, null, {}, null, null, null, null])";
    Case const cases[] = {
        {"", defaults},
        {" \t\r\n", defaults},
        {"null", defaults},
        {"true", defaults},
        {"5", defaults},
        {"\"text\"", defaults},
        {"{}", defaults},
        {"[]", defaults},
        {"\xEF\xBB\xBF{\"batches_sent\": 5}", defaults},
        {"{\"batches_sent\": 5}", sent(5)},
        {"{\"batches_sent\": 5, \"batches_sent\": 5}", defaults},
        {"{\"batches_sent\": 5, \"other\": [1, {}], \"other\": {\"x\": null}}", sent(5)},
        {"{\"batches_sent\": 5}\n\n", sent(5)},
        {"{\"batches_sent\": 5}\nx", defaults},
        {"{\"batches_sent\": 5} {}", defaults},
        {"{\"batches_sent\": 5,}", defaults},
        {"/* note */ {\"batches_sent\": 5}", defaults},
        {"{\"batches_sent\": 5, \"x\": NaN}", defaults},
        {"{\"batches_sent\": 5, \"x\": \"\xff\"}", defaults},
        {"{\"batches_sent\": 5, \"x\": \"\\q\"}", defaults},
        {"{\"batches_sent\": 5, \"x\": \"\\ud800\"}", defaults},
        {"{'batches_sent': 5}", defaults},
        {"{\"batches_sent\": 5, \"last_upload\": null}", sent(5)},
        {"{\"batches_sent\": 5, \"uploaded\": null}", defaults},
        {"{\"batches_sent\": 5, \"last_upload\": 1.0}", defaults},
        {"{\"batches_sent\": 5, \"last_upload\": 1e3}", defaults},
        {"{\"batches_sent\": -1}", defaults},
        {"{\"batches_sent\": 18446744073709551615}", sent(18446744073709551615ull)},
        {"{\"batches_sent\": 18446744073709551616}", defaults},
        {"{\"batches_sent\": 5, \"last_message\": 7}", defaults},
        {"{\"batches_sent\": 5, \"totals\": {\"loot\": \"1\"}}", defaults},
        {"{\"batches_sent\": 5, \"hotfix_sent\": {\"k\": 1}}", defaults},
        {"{\"uploaded\": {\"a\": 9223372036854775807, \"b\": -9223372036854775808}}", with<State>([](State& s) {
             s.uploaded = {{"a", INT64_MAX}, {"b", INT64_MIN}};
         })},
        {"{\"batches_sent\": 5, \"uploaded\": {\"a\": 9223372036854775808}}", defaults},
        {"{\"batches_sent\": 5, \"uploaded\": {\"a\": -9223372036854775809}}", defaults},
        {"{\"uploaded\": {\"a\": 1, \"a\": 2}}", with<State>([](State& s) {
             s.uploaded = {{"a", 2}};
         })},
        {"{\"uploaded\": {\"u\": 1}, \"bad\": {\"x\": {\"at\": 1, \"status\": 400}}}", defaults},
        {"{\"bad\": {\"x\": [1, 400, \"m\"]}}", with<State>([](State& s) {
             // The array form of a refused-batch record takes exactly at, status and message; with
             // two or four elements the file is rejected, as it is when the object form lacks
             // message.
             s.bad = {{"x", {1, 400, "m"}}};
         })},
        {"{\"batches_sent\": 5, \"bad\": {\"x\": [1, 400]}}", defaults},
        {"{\"batches_sent\": 5, \"bad\": {\"x\": [1, 400, \"m\", 4]}}", defaults},
        {"{\"bad\": {\"x\": {\"message\": \"m\", \"extra\": [], \"status\": 65535, \"at\": -2}}}",
         with<State>([](State& s) {
             // The object form takes its keys in any order and skips extras; status may reach
             // 65535 and at may be negative, but 65536 or a repeated at rejects the file.
             s.bad = {{"x", {-2, 65535, "m"}}};
         })},
        {"{\"batches_sent\": 5, \"bad\": {\"x\": {\"at\": 1, \"status\": 65536, \"message\": \"m\"}}}", defaults},
        {"{\"batches_sent\": 5, \"bad\": {\"x\": {\"at\": 1, \"at\": 1, \"status\": 4, \"message\": \"m\"}}}",
         defaults},
        // A skipped value with a repeated key inside, then replaced: the repeat goes with it.
        {R"({"bad": {"x": {"at": 2, "status": 4, "message": "m", "w": {"at": 1, "at": 1}, "w": 0},
                     "y": {"at": 3, "status": 5, "message": "n"}}})",
         with<State>([](State& s) {
             s.bad = {{"x", {2, 4, "m"}}, {"y", {3, 5, "n"}}};
         })},
        {R"({"x": {"w": {"at": 1, "at": 1}}, "x": 0, "bad": {"id": {"at": 1, "status": 2, "message": "m"}}})",
         with<State>([](State& s) {
             // Here the repeated key sits inside an unknown top-level value that is itself
             // repeated; neither repeat counts, so bad is still read.
             s.bad = {{"id", {1, 2, "m"}}};
         })},
        {thirteen, sent(3)},
        {R"([{"a": 1}, {}, 7])", with<State>([](State& s) {
             s.uploaded = {{"a", 1}};
             s.last_upload = 7;
         })},
        {thirteen.substr(0, thirteen.size() - 1) + ", null]", defaults},
        // 127 levels with the top object, then one more.
        {"{\"batches_sent\": 5, \"deep\": " + nested_arrays(126) + "}", sent(5)},
        {"{\"batches_sent\": 5, \"deep\": " + nested_arrays(127) + "}", defaults},
    };
    // Streaming the input bytes names the failing row, since rows carry no other label.
    for (auto const& c : cases) EXPECT_EQ(parse_state(c.bytes), c.expected) << c.bytes;
}

// Each entry is {addon, batch} or [addon, batch], with addon a string and batch any JSON value
// kept as text; a top-level array holding one object of entries also reads. One malformed entry,
// such as a non-string addon beside a good one, a missing batch or a repeated addon key, leaves
// the queue empty, as does a repeated batches key, while a repeated id keeps the later entry.
TEST(QueueReading, Rules) {
    struct Case {
        std::string bytes;
        QueueMap expected;
    };
    QueueMap const empty;
    Case const cases[] = {
        {"", empty},
        {"null", empty},
        {"[]", empty},
        {"[{}]", empty},
        {"{}", empty},
        {R"({"batches": {"id": {"addon": "1.0", "batch": null}}})", {{"id", {"1.0", "null"}}}},
        {R"({"batches": {"id": {"addon": "1.0"}}})", empty},
        {R"({"batches": {"id": ["1.0", {"k": 1}]}})", {{"id", {"1.0", "{\"k\":1}"}}}},
        {R"({"batches": {"id": ["1.0"]}})", empty},
        {R"({"batches": {"id": ["1.0", 1, 2]}})", empty},
        {R"([{"id": ["a", "text"]}])", {{"id", {"a", "\"text\""}}}},
        {R"([{}, {}])", empty},
        {R"({"batches": {"id": {"batch": 1, "junk": {"x": [1]}, "addon": "a"}}})", {{"id", {"a", "1"}}}},
        {R"({"batches": {"ok": {"addon": "a", "batch": 1}, "no": {"addon": 2, "batch": 1}}})", empty},
        {R"({"batches": {"id": {"addon": "a", "batch": 1}, "id": {"addon": "b", "batch": 2}}})", {{"id", {"b", "2"}}}},
        {R"({"batches": {}, "batches": {}})", empty},
        {R"({"x": [[[[1]]]], "batches": {"id": ["a", 1]}, "x": {}})", {{"id", {"a", "1"}}}},
        {R"({"batches": {"id": {"addon": "a", "addon": "a", "batch": 1}}})", empty},
        {R"({"x": {"w": {"addon": 1, "addon": 1}}, "x": 0, "batches": {"id": {"addon": "a", "batch": 1}}})",
         {{"id", {"a", "1"}}}},
        // Batches become the canonical compact text: sorted keys, the later of a repeated key,
        // numbers re-written, escapes resolved.
        {R"({"batches": {"id": ["a", {"b": 1.50, "a": [1e2, 2.0, 10, -0], "c": 1, "c": 2}]}})",
         {{"id", {"a", R"({"a":[100.0,2.0,10,0],"b":1.5,"c":2})"}}}},
        {R"({"batches": {"id": ["a", {"s": "\u00e9\/\u0001\""}]}})",
         {{"id", {"a", "{\"s\":\"\xC3\xA9/\\u0001\\\"\"}"}}}},
        {R"({"batches": {"id": ["a", 1.0]}})", {{"id", {"a", "1.0"}}}},
    };
    for (auto const& c : cases) EXPECT_EQ(parse_queue(c.bytes), c.expected) << c.bytes;
}

// The written state is two-space indented JSON with every field present in a fixed order, empty
// maps as {} and unset values as null, and no trailing newline.
TEST(Layouts, DefaultStateAndEmptyQueue) {
    std::string const state = state_text(State{});
    EXPECT_EQ(state,
              "{\n"
              "  \"uploaded\": {},\n"
              "  \"bad\": {},\n"
              "  \"last_upload\": null,\n"
              "  \"last_message\": null,\n"
              "  \"totals\": {},\n"
              "  \"last_counts\": {},\n"
              "  \"batches_sent\": 0,\n"
              "  \"auctionator_sent\": null,\n"
              "  \"hotfix_sent\": {},\n"
              "  \"hotfix_last\": null,\n"
              "  \"hotfix_message\": null,\n"
              "  \"hotfix_retry_at\": null,\n"
              "  \"hotfix_wait\": null\n"
              "}");
    EXPECT_EQ(state.size(), 286u);
    EXPECT_EQ(queue_text(QueueMap{}), "{\n  \"batches\": {}\n}");
}

// Queue entries nest with the same two-space indent, write addon before batch and print an empty
// array as [].
TEST(Layouts, QueueEntriesAndRefusedBatchFile) {
    QueueMap queue = {{"1700000000-1", make_queued("1.2", Json::parse(R"({"loot": [1, {}], "x": []})"))}};
    EXPECT_EQ(queue_text(queue),
              "{\n"
              "  \"batches\": {\n"
              "    \"1700000000-1\": {\n"
              "      \"addon\": \"1.2\",\n"
              "      \"batch\": {\n"
              "        \"loot\": [\n"
              "          1,\n"
              "          {}\n"
              "        ],\n"
              "        \"x\": []\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}");
    std::string alone;
    // write_queued writes one entry into an empty string at indent 0; matching pretty_json of the
    // same object ties the queue's entry layout to the general pretty printer.
    write_queued(alone, queue.begin()->second, 0);
    EXPECT_EQ(alone, pretty_json(Json{{"addon", "1.2"}, {"batch", Json::parse(queue.begin()->second.batch)}}));
}

// Reading absent files yields defaults and does not create the data folder.
TEST_F(EngineFiles, MissingFilesGiveDefaultsAndNothingIsWritten) {
    EXPECT_EQ(load_state(), State{});
    EXPECT_EQ(load_queue(), QueueMap{});
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(EngineFiles, StateRoundTrip) {
    // The std::string wrap and the appended '\0' are needed because a plain literal would stop at
    // an embedded NUL; the id mixes a quote, a backslash, a control byte, newline, tab, NUL and
    // UTF-8.
    std::string const tricky = std::string("quote\" back\\slash \x01\n\t nul") + '\0' + " \xC3\xA9";
    State state;
    state.uploaded = {{tricky, 1700000000}, {"b", -1}};
    state.bad = {{tricky, {5, 422, "refused: \"bad\"\n"}}, {"big", {6, 413, "too big to send"}}};
    // Integer fields sit at their extremes and strings range from empty to 64 characters; all must
    // come back unchanged.
    state.last_upload = INT64_MIN;
    state.last_message = "Sent 1 batch";
    state.totals = {{"loot", 18446744073709551615ull}, {"auctionator", 0}};
    state.last_counts = {{"loot", 3}};
    state.batches_sent = 42;
    state.auctionator_sent = std::string(64, 'a');
    state.hotfix_sent = {{"_retail_/enUS", std::string(64, 'f')}};
    state.hotfix_last = 1;
    state.hotfix_message = "";
    state.hotfix_retry_at = INT64_MAX;
    state.hotfix_wait = 3600;
    ASSERT_TRUE(save_state(state));
    EXPECT_NE(test::read_file(dir / "data" / "state.json")
                  .value_or("")
                  .find("quote\\\" back\\\\slash \\u0001\\n\\t nul\\u0000"),
              std::string::npos);
    EXPECT_EQ(load_state(), state);
}

TEST_F(EngineFiles, QueueRoundTripUpToTheDeepestBatch) {
    Json deep = "bottom";
    // Each pass adds one level around the previous value, an array [deep, i] for even i and an
    // object {"k": deep} for odd i, so after 256 passes the string sits 256 levels down.
    for (int i = 0; i < 256; ++i) deep = i % 2 ? Json{{"k", deep}} : Json::array({deep, i});
    std::string const tricky = "id \"q\" \\ \x1f end";
    // Covers an id and an add-on version that need escaping, numbers at the uint64 edge, an empty
    // version and a null batch.
    QueueMap queue = {
        {tricky, make_queued("2.0 \"beta\"", Json::parse(R"({"n": [1.5, -2, 18446744073709551615, 2.0], "t": true})"))},
        {"deep", make_queued("", deep)},
        {"null", make_queued("1", nullptr)},
    };
    ASSERT_TRUE(save_queue(queue));
    auto read = load_queue();
    EXPECT_EQ(read, queue);
    // The loaded entry holds batch text, so it is parsed back and compared with same_json to check
    // the deep structure itself.
    auto value = queued_batch_value(read["deep"]);
    ASSERT_TRUE(value);
    EXPECT_TRUE(same_json(*value, deep));

    // One level more than intake can give makes the file unreadable.
    queue["deeper"] = make_queued("", Json::array({deep}));
    ASSERT_TRUE(save_queue(queue));
    EXPECT_EQ(load_queue(), QueueMap{});
}

// Integer and floating numbers come back as the kinds they were given, so 1 and 1.0 stay distinct;
// batch text that is not JSON gives no value.
TEST(QueuedBatch, ValueComesBackWithItsNumberKinds) {
    Json batch = Json::parse(R"({"a": [1, 1.0, -1, 0.1, 1e300], "b": {"c": null}})");
    auto value = queued_batch_value(make_queued("x", batch));
    ASSERT_TRUE(value);
    EXPECT_TRUE(same_json(*value, batch));
    EXPECT_FALSE(queued_batch_value(Queued{"x", "{broken"}));
}

// An id is known when it is a key of uploaded or bad, matched byte for byte; a different letter
// case or a trailing space is a different id.
TEST(IsBatchKnown, ExactIdsOfUploadedAndBad) {
    State state;
    state.uploaded = {{"1700000000-Abc", 1}};
    state.bad = {{"only-bad", {1, 400, "m"}}};
    EXPECT_TRUE(is_batch_known(state, "1700000000-Abc"));
    EXPECT_TRUE(is_batch_known(state, "only-bad"));
    EXPECT_FALSE(is_batch_known(state, "1700000000-abc"));
    EXPECT_FALSE(is_batch_known(state, "1700000000-Abc "));
}

}  // namespace
}  // namespace vc
