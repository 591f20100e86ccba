// Sending runs against the local test site over a real connection. After every run the files
// on disk must say what the engine says, and every batch must be in exactly one place: the
// queue, `uploaded` or `bad`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/digest.h"
#include "engine/engine.h"
#include "support/fake_clock.h"
#include "support/site_env.h"
#include "upload/send.h"

namespace vc {
namespace {

using test::SiteAnswer;
using test::TestSite;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Ids = std::vector<std::string>;
using SiteRequest = test::SiteRequest;

// The fake clock's time. Every `uploaded` stamp and last_upload in these tests is this value or a
// set number of seconds past it.
constexpr std::int64_t kNow = 1'750'000'000;

// Each test uses its own TestSite. engine_for points the engine at it and loads the engine from
// the saved files, so what one run saves is what the next load reads.
class Send : public test::SiteEnv {
protected:
    FakeClock clock{kNow};

    // The engine starts with token "token-0", so no registration happens unless a test resets the
    // token. `timeout` goes to quick_client, and the transport test passes 1 for a shorter limit.
    Engine engine_for(TestSite const& site, std::uint32_t timeout = 2) {
        use_site(site.base_url());
        Engine engine = load_engine(quick_client(timeout), clock);
        engine.config.token = "token-0";
        return engine;
    }

    // Assigns over any entry with the same id, which lets a test queue a batch again after it was
    // sent.
    static void queue(Engine& engine, std::string const& id, std::string const& batch, std::string addon = "1.0") {
        engine.queue[id] = make_queued(std::move(addon), Json::parse(batch));
    }

    // What is on disk is what the engine holds, and each batch is in exactly one place.
    void expect_saved(Engine const& engine, Ids const& ids) {
        QueueMap const queue = load_queue();
        State const state = load_state();
        EXPECT_EQ(queue, engine.queue);
        EXPECT_EQ(state, engine.state);
        for (auto const& id : ids) {
            EXPECT_EQ(queue.count(id) + state.uploaded.count(id) + state.bad.count(id), 1u) << id;
        }
    }

    // Ids in the order the request's body lists its batches. Every sent batch has an id, because
    // the edit adds one when it is missing.
    static Ids ids_sent(SiteRequest const& request) {
        Ids ids;
        Json const body = request.json();
        for (auto const& batch : body["batches"]) ids.push_back(batch["id"]);
        return ids;
    }

    // Ids in key order, which is how the queue map iterates.
    static Ids ids_of(QueueMap const& queue) {
        Ids ids;
        for (auto const& [id, queued] : queue) ids.push_back(id);
        return ids;
    }

    // The prices file sits beside a Velmora.lua path in one account entry, and the auctionator
    // setting is turned on, so the run reads its prices from there.
    void add_prices(Engine& engine, std::string const& lua) {
        auto file = dir / "wow" / "SavedVariables" / "Auctionator.lua";
        test::write_file(file, lua);
        engine.game.account_files = {AccountFiles{dir / "wow" / "SavedVariables" / "Velmora.lua", file}};
        engine.config.auctionator = true;
    }
};

// With no token and nothing queued the run makes no request at all, not even a registration, and
// last_message keeps its old text.
TEST_F(Send, AnEmptyQueueSendsNothingAndKeepsTheLastMessage) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    engine.config.token.reset();
    engine.state.last_message = "earlier";

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.retry, Retry::done);
    EXPECT_EQ(result.message, "Nothing new to send");
    EXPECT_EQ(result.requests + result.stored + result.already + result.refused, 0u);
    EXPECT_TRUE(site.requests().empty()) << "no registration either";
    EXPECT_EQ(engine.state.last_message, "earlier");
    // Uploaded.lua's writer still ran: it saves the state.
    EXPECT_EQ(load_state(), engine.state);
}

// The site wants a token and the engine has none, so the run registers first and gets "token-1",
// which it also saves to the config.
TEST_F(Send, RegistersFirstThenFilesWhatTheSiteStoredAndHad) {
    test::SiteOptions options;
    options.require_token = true;
    TestSite site(options);
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    engine.config.token.reset();
    queue(engine, "1700000001-1", R"({"loot":[1,2],"npcs":{"7":{}},"realm":"R"})", "1.10");
    queue(engine, "1700000002-1", R"({"kills":[1],"character":"me"})", "1.9");
    queue(engine, "1700000003-1", R"({"loot":[3]})", "1.9");
    // An older count that the run must replace, not add to.
    engine.state.last_counts = {{"vendors", 9}};

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.retry, Retry::done);
    EXPECT_EQ(result.message, "Sent 3 batches");
    // Two requests, one per add-on version: "1.10", then "1.9".
    EXPECT_EQ(result.requests, 2u);
    EXPECT_EQ(result.stored, 3u);
    expect_saved(engine, {"1700000001-1", "1700000002-1", "1700000003-1"});
    EXPECT_TRUE(engine.queue.empty());
    EXPECT_EQ(engine.state.uploaded, (std::map<std::string, std::int64_t>{
                                         {"1700000001-1", kNow}, {"1700000002-1", kNow}, {"1700000003-1", kNow}}));
    EXPECT_EQ(engine.state.batches_sent, 3u);
    // Each top-level key counts its entries across the stored batches. loot is 2 from [1,2] plus 1
    // from [3], npcs has one member, and `realm`, dropped from the body, gets no count.
    std::map<std::string, std::uint64_t> const counts{{"character", 1}, {"kills", 1}, {"loot", 3}, {"npcs", 1}};
    EXPECT_EQ(engine.state.totals, counts);
    EXPECT_EQ(engine.state.last_counts, counts) << "the last run's counts replace the earlier ones";
    EXPECT_EQ(engine.state.last_upload, kNow);
    EXPECT_EQ(engine.state.last_message, "Sent 3 batches");
    EXPECT_EQ(engine.config.token, "token-1");
    EXPECT_EQ(load_config().token, "token-1");

    auto uploads = site.requests_to(test::kUploadPath);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(ids_sent(uploads[0]), Ids{"1700000001-1"}) << "1.10 sorts before 1.9";
    EXPECT_EQ(ids_sent(uploads[1]), (Ids{"1700000002-1", "1700000003-1"}));
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(uploads[0].header("Content-Type"), "application/json");
    EXPECT_EQ(uploads[0].header("Content-Encoding"), "gzip");
    EXPECT_FALSE(uploads[0].json()["batches"][0].contains("realm"));

    // The same batches once more, 90 s later: the site has them already.
    clock.advance(std::chrono::seconds(90));
    // Queued again under "1.0". The stamps of these two move to kNow + 90 while the first keeps
    // kNow. batches_sent stays at 3, and last_counts becomes empty because nothing new was stored.
    queue(engine, "1700000002-1", R"({"kills":[1]})");
    queue(engine, "1700000003-1", R"({"loot":[3]})");
    result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 0 batches, 2 already there");
    EXPECT_EQ(result.already, 2u);
    EXPECT_EQ(engine.state.uploaded,
              (std::map<std::string, std::int64_t>{
                  {"1700000001-1", kNow}, {"1700000002-1", kNow + 90}, {"1700000003-1", kNow + 90}}));
    EXPECT_EQ(engine.state.last_upload, kNow + 90);
    EXPECT_EQ(engine.state.batches_sent, 3u);
    EXPECT_TRUE(engine.state.last_counts.empty());
    expect_saved(engine, {"1700000002-1", "1700000003-1"});
}

TEST_F(Send, MessageFormsAndTheAnswerLists) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    for (char const* id : {"1-a", "1-b", "1-c", "1-d", "1-e", "1-g"}) queue(engine, id, R"({"loot":[1]})");
    // Eight million letters put this batch past the JSON limit, so it is never sent: it is filed
    // as bad with 413 and counts as refused.
    engine.queue["1-z"] = Queued{"1.0", R"({"x":")" + std::string(8'000'000, 'a') + R"("})"};
    // The answer names "9-9", which was not sent, and 7, which is not a string; both are ignored.
    // "1-c" is in both lists and counts as stored, 1-d and 1-e count as already there, and 1-g is
    // in neither list.
    site.script(test::kUploadPath,
                SiteAnswer::json(200, R"({"stored":["1-a","1-b","1-c","9-9",7],"skipped":["1-c","1-d","1-e"]})"));

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 3 batches, 2 already there, 1 refused");
    EXPECT_EQ(result.retry, Retry::done);
    EXPECT_EQ(result.requests, 1u);
    EXPECT_EQ(engine.state.batches_sent, 3u) << "an id in both lists counts as stored once";
    EXPECT_EQ(ids_of(engine.queue), Ids{"1-g"}) << "an id in neither list waits for the next run";
    EXPECT_EQ(engine.state.bad.at("1-z"), (BadBatch{kNow, 413, "too big to send"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "rejected" / "1-z.json"));
    expect_saved(engine, {"1-a", "1-b", "1-c", "1-d", "1-e", "1-g", "1-z"});

    queue(engine, "1-h", R"({"loot":[1]})");
    engine.queue.erase("1-g");
    result = send_batches(engine);
    // A single stored batch gives the singular "batch".
    EXPECT_EQ(result.message, "Sent 1 batch");
}

TEST_F(Send, OnlyTooBigBatchesSendNothingAndDoNotRegister) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    engine.config.token.reset();
    // Each huge batch alone exceeds the limit, so nothing is sent and no token is fetched.
    // last_upload stays unset because nothing was stored.
    std::string const huge = R"({"x":")" + std::string(8'000'000, 'a') + R"("})";
    engine.queue["1-1"] = Queued{"1.0", huge};
    engine.queue["1-2"] = Queued{"1.0", huge};

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 0 batches, 2 refused");
    EXPECT_EQ(result.retry, Retry::done);
    EXPECT_EQ(result.requests, 0u);
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(engine.state.last_upload);
    expect_saved(engine, {"1-1", "1-2"});
}

TEST_F(Send, AnswersThatFileNothingLeaveTheBatchesQueued) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    struct Case {
        char const* what;
        SiteAnswer answer;
    };
    // Each case queues "1-1" again and scripts one answer. None of them names "1-1" as stored or
    // skipped, so the run ends as done but the batch waits.
    Case const cases[] = {
        {"empty body", SiteAnswer::json(200, "")},
        {"not JSON", SiteAnswer::json(201, "<html>stored</html>")},
        {"none of the ids", SiteAnswer::json(200, R"({"stored":["2-1"],"skipped":[]})")},
        {"lists that are not arrays of strings", SiteAnswer::json(200, R"({"stored":"1-1","skipped":[["1-1"],1]})")},
    };
    for (auto const& c : cases) {
        queue(engine, "1-1", R"({"loot":[1]})");
        site.script(test::kUploadPath, c.answer);
        SendResult result = send_batches(engine);
        EXPECT_EQ(result.retry, Retry::done) << c.what;
        EXPECT_EQ(result.message, "Sent 0 batches") << c.what;
        EXPECT_EQ(ids_of(engine.queue), Ids{"1-1"}) << c.what;
        EXPECT_TRUE(engine.state.uploaded.empty()) << c.what;
        expect_saved(engine, {"1-1"});
    }
}

TEST_F(Send, ARefusedPairIsSentAgainOneByOne) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    queue(engine, "1-1", R"({"loot":[1]})");
    queue(engine, "1-2", R"({"loot":[2]})");
    // The 413 answers the first request, which held both batches. The pair is then halved and each
    // half sent alone, three requests in all.
    site.script(test::kUploadPath, SiteAnswer::json(413, "too large"));

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 2 batches");
    EXPECT_EQ(result.requests, 3u);
    auto uploads = site.requests_to(test::kUploadPath);
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(ids_sent(uploads[1]), Ids{"1-1"});
    EXPECT_EQ(ids_sent(uploads[2]), Ids{"1-2"});
    expect_saved(engine, {"1-1", "1-2"});
}

TEST_F(Send, ARefusedSingleBatchIsFiledWithTheAnswersFirst300Characters) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    // The '/' and the space are left out of the file name, giving 1700000000-1x.json. The file
    // written beforehand must be replaced.
    std::string const id = "1700000000-1/ x";
    queue(engine, id, R"({"loot":[1],"note":"é"})", "1.2");
    std::string text;
    // The kept answer is its first 450 bytes: 150 pairs of "é!" at 3 bytes each, which is 300
    // characters.
    for (int i = 0; i < 200; ++i) text += "é!";  // 400 characters, 600 bytes
    site.script(test::kUploadPath, SiteAnswer::json(422, text));
    auto const file = dir / "data" / "rejected" / "1700000000-1x.json";
    test::write_file(file, "an older refusal");

    std::string expected_file;
    // The file is expected to hold write_queued's rendering of the queued entry, its add-on and
    // its batch, computed before the run.
    write_queued(expected_file, engine.queue.at(id), 0);
    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 0 batches, 1 refused");
    EXPECT_EQ(result.retry, Retry::done);
    ASSERT_TRUE(engine.state.bad.contains(id));
    EXPECT_EQ(engine.state.bad.at(id), (BadBatch{kNow, 422, text.substr(0, 450)}));
    EXPECT_EQ(test::read_file(file), expected_file);
    EXPECT_THAT(expected_file, StartsWith("{\n  \"addon\": \"1.2\",\n  \"batch\": {\n    \"loot\": [\n"));
    expect_saved(engine, {id});
}

TEST_F(Send, RejectedFileNames) {
    struct Case {
        char const* id;
        char const* name;
    };
    // In these cases only ASCII letters, digits, '-' and '_' are kept. Slashes, dots, spaces, the
    // backslash, the colon and non-ASCII letters go, so "../../etc/passwd" becomes etcpasswd.json,
    // and a name with nothing left is just ".json".
    Case const cases[] = {
        {"1700000000-12", "1700000000-12.json"},
        {"a/b c", "abc.json"},
        {"../../etc/passwd", "etcpasswd.json"},
        {"C:\\x_y", "Cx_y.json"},
        {"é", ".json"},
        {"/ .", ".json"},
    };
    for (auto const& c : cases) EXPECT_EQ(rejected_file_name(c.id), c.name) << c.id;
}

TEST_F(Send, PricesTravelOnceAndAreCounted) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    // Three item entries over two realms; each `h` table becomes a list of [key, value] pairs in
    // the body.
    add_prices(engine, R"(AUCTIONATOR_PRICE_DATABASE = {
  ["Realm A"] = { ["1"] = { h = { ["19000"] = 5 } }, ["2"] = { h = { ["19000"] = 6 } } },
  ["Realm B"] = { ["3"] = { h = { ["19000"] = 7 } } },
})");
    queue(engine, "1-1", R"({"loot":[1]})", "2.0");
    // "1.0" sorts before "2.0", so the request for 1-2 goes first and carries the prices.
    queue(engine, "1-2", R"({"loot":[2]})", "1.0");

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 2 batches");
    auto uploads = site.requests_to(test::kUploadPath);
    ASSERT_EQ(uploads.size(), 2u);
    Json const prices = uploads[0].json()["auctionator"];
    EXPECT_EQ(prices, Json::parse(R"({"Realm A":{"1":[[19000,5]],"2":[[19000,6]]},"Realm B":{"3":[[19000,7]]}})"));
    EXPECT_FALSE(uploads[1].json().contains("auctionator"));
    // The sent prices are remembered by the SHA-256 of their compact text. The next run finds the
    // same hash and leaves them out.
    EXPECT_EQ(engine.state.auctionator_sent, sha256_hex(compact_json(prices)));
    // The count of 3 is one per item entry.
    EXPECT_EQ(engine.state.totals.at("auctionator"), 3u);
    EXPECT_EQ(engine.state.last_counts.at("auctionator"), 3u);
    expect_saved(engine, {"1-1", "1-2"});

    // The same prices are not offered again.
    queue(engine, "1-3", R"({"loot":[3]})");
    result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 1 batch");
    EXPECT_FALSE(site.requests_to(test::kUploadPath).back().json().contains("auctionator"));
    EXPECT_EQ(engine.state.totals.at("auctionator"), 3u);
}

TEST_F(Send, RefusedPricesAreDroppedAndNotOfferedAgain) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    add_prices(engine, R"(AUCTIONATOR_PRICE_DATABASE = { R = { ["1"] = { h = { ["19000"] = 5 } } } })");
    queue(engine, "1-1", R"({"loot":[1]})");
    queue(engine, "1-2", R"({"loot":[2]})");
    // A 400 to the first request, the one with the prices, makes the run drop the prices and send
    // both batches again without them. The hash is still recorded, so the prices are not offered
    // again, and no price count is added.
    site.script(test::kUploadPath, SiteAnswer::json(400, "bad prices"));

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 2 batches");
    auto uploads = site.requests_to(test::kUploadPath);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(uploads[0].json().contains("auctionator"));
    EXPECT_FALSE(uploads[1].json().contains("auctionator"));
    EXPECT_EQ(ids_sent(uploads[1]), (Ids{"1-1", "1-2"}));
    EXPECT_TRUE(engine.state.auctionator_sent);
    EXPECT_FALSE(engine.state.totals.contains("auctionator"));
    expect_saved(engine, {"1-1", "1-2"});

    queue(engine, "1-3", R"({"loot":[3]})");
    (void)send_batches(engine);
    EXPECT_FALSE(site.requests_to(test::kUploadPath).back().json().contains("auctionator"));
}

// The site requires a token and refuses "stale". The run registers once, gets "token-1" and
// repeats the upload.
TEST_F(Send, ARefusedTokenIsRenewedOnce) {
    test::SiteOptions options;
    options.require_token = true;
    TestSite site(options);
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    engine.config.token = "stale";
    queue(engine, "1-1", R"({"loot":[1]})");

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "Sent 1 batch");
    EXPECT_EQ(result.requests, 2u);
    EXPECT_EQ(engine.config.token, "token-1");
    EXPECT_EQ(load_config().token, "token-1");
    auto uploads = site.requests_to(test::kUploadPath);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(uploads[1].header("Authorization"), "Bearer token-1");
    expect_saved(engine, {"1-1"});
}

TEST_F(Send, StopsThatLeaveTheBatchesQueued) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    // Builds an answer with an empty body and a Retry-After header.
    auto const with_wait = [](int status, std::string wait) {
        SiteAnswer a = SiteAnswer::json(status, "");
        a.headers = {{"Retry-After", std::move(wait)}};
        return a;
    };
    struct Case {
        std::vector<std::pair<char const*, SiteAnswer>> answers;
        Retry retry;
        std::uint64_t seconds;
        std::string message;
        std::uint64_t requests;
    };
    // A Retry-After value gives failed_wait with that many seconds, with "+5" read as 5. 429, 500
    // and 503 read as busy, and other unusable codes as "answered". A second 401 after renewal, or
    // a failed registration, ends the run.
    Case const cases[] = {
        {{{test::kUploadPath, with_wait(503, "120")}},
         Retry::failed_wait,
         120,
         "The site is busy (HTTP 503); trying again later",
         1},
        {{{test::kUploadPath, SiteAnswer::json(429, "")}},
         Retry::failed,
         0,
         "The site is busy (HTTP 429); trying again later",
         1},
        {{{test::kUploadPath, SiteAnswer::json(500, "")}},
         Retry::failed,
         0,
         "The site is busy (HTTP 500); trying again later",
         1},
        {{{test::kUploadPath, SiteAnswer::json(302, "")}},
         Retry::failed,
         0,
         "The site answered HTTP 302; trying again later",
         1},
        {{{test::kUploadPath, with_wait(404, "+5")}},
         Retry::failed_wait,
         5,
         "The site answered HTTP 404; trying again later",
         1},
        {{{test::kUploadPath, SiteAnswer::json(202, "")}},
         Retry::failed,
         0,
         "The site answered HTTP 202; trying again later",
         1},
        {{{test::kUploadPath, SiteAnswer::json(401, "")}, {test::kUploadPath, SiteAnswer::json(401, "")}},
         Retry::failed,
         0,
         "The site refused the token twice",
         2},
        {{{test::kUploadPath, SiteAnswer::json(401, "")}, {test::kRegisterPath, SiteAnswer::json(500, "")}},
         Retry::failed,
         0,
         "The site refused the token, and registering again failed: register: HTTP 500",
         1},
    };
    for (auto const& c : cases) {
        // A fresh engine for each case, against the same site, whose scripted answers are taken in
        // order.
        Engine engine = engine_for(site);
        queue(engine, "1-1", R"({"loot":[1]})");
        for (auto const& [path, answer] : c.answers) site.script(path, answer);
        SendResult result = send_batches(engine);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.retry, c.retry) << c.message;
        EXPECT_EQ(result.seconds, c.seconds) << c.message;
        EXPECT_EQ(result.requests, c.requests) << c.message;
        EXPECT_EQ(ids_of(engine.queue), Ids{"1-1"}) << c.message;
        EXPECT_EQ(engine.state.last_message, c.message);
        expect_saved(engine, {"1-1"});
    }
}

// Three versions give three requests. The first is stored, the 503 on the second stops the run,
// and the third is never sent.
TEST_F(Send, AStopKeepsWhatWasFiledAndDropsTheRestOfTheRun) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    queue(engine, "1-1", R"({"loot":[1]})", "1.0");
    queue(engine, "1-2", R"({"loot":[2]})", "2.0");
    queue(engine, "1-3", R"({"loot":[3]})", "3.0");
    site.script(test::kUploadPath, SiteAnswer::json(200, R"({"stored":["1-1"]})"));
    site.script(test::kUploadPath, SiteAnswer::json(503, "busy"));

    SendResult result = send_batches(engine);
    EXPECT_EQ(result.message, "The site is busy (HTTP 503); trying again later");
    EXPECT_EQ(result.requests, 2u);
    EXPECT_EQ(result.stored, 1u);
    EXPECT_EQ(site.requests_to(test::kUploadPath).size(), 2u);
    EXPECT_EQ(ids_of(engine.queue), (Ids{"1-2", "1-3"}));
    EXPECT_TRUE(engine.state.uploaded.contains("1-1"));
    EXPECT_EQ(engine.state.last_upload, kNow) << "something was stored before the stop";
    expect_saved(engine, {"1-1", "1-2", "1-3"});
}

TEST_F(Send, TransportFailuresAndRegistrationFailures) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    struct Case {
        char const* what;
        std::function<void(Engine&)> arrange;
        std::string message;  // the start of the message
    };
    // Each case gets a fresh engine with 1 as its timeout value. engine_for sets the site again,
    // so the closed port of the first case doesn't carry over. Every message must give a reason
    // after its common start.
    Case const cases[] = {
        {"site unreachable", [&](Engine&) { use_site("http://127.0.0.1:" + std::to_string(closed_port())); },
         "The site can't be reached: "},
        {"answer past the time limit",
         [&](Engine&) { site.script(test::kUploadPath, SiteAnswer::stall(std::chrono::seconds(4))); },
         "The site can't be reached: "},
        {"a 200 whose body is cut off after 5 bytes",
         [&](Engine&) { site.script(test::kUploadPath, SiteAnswer::drop(5)); }, "The site can't be reached: "},
        {"a 200 whose body stalls to the time limit",
         [&](Engine&) { site.script(test::kUploadPath, SiteAnswer::stall_in_body(5)); }, "The site can't be reached: "},
        {"a 200 without end", [&](Engine&) { site.script(test::kUploadPath, SiteAnswer::flood(SiteAnswer::kEndless)); },
         "The site can't be reached: the answer's body is longer than 4 MiB"},
        {"no token and registering fails",
         [&](Engine& engine) {
             // With no token the run registers first, and the 403 ends it before any upload.
             engine.config.token.reset();
             site.script(test::kRegisterPath, SiteAnswer::json(403, "no"));
         },
         "Couldn't register with the site: register: HTTP 403"},
    };
    for (auto const& c : cases) {
        Engine engine = engine_for(site, 1);
        queue(engine, "1-1", R"({"loot":[1]})");
        c.arrange(engine);
        SendResult result = send_batches(engine);
        EXPECT_THAT(result.message, StartsWith(c.message)) << c.what;
        EXPECT_GT(result.message.size(), std::string("The site can't be reached: ").size()) << c.what;
        EXPECT_EQ(result.retry, Retry::failed) << c.what;
        EXPECT_EQ(ids_of(engine.queue), Ids{"1-1"}) << c.what;
        expect_saved(engine, {"1-1"});
    }
}

// The certificate is not trusted, so no request reaches the site and the configured token is never
// sent. The message must not contain the token either.
TEST_F(Send, AnHttpsSiteWithAnUntrustedCertificateGetsNoToken) {
    test::SiteOptions options;
    options.https = true;
    TestSite site(options);
    ASSERT_TRUE(site.running()) << site.error();
    Engine engine = engine_for(site);
    engine.config.token = "secret-token";
    queue(engine, "1-1", R"({"loot":[1]})");

    SendResult result = send_batches(engine);
    EXPECT_THAT(result.message, StartsWith("The site can't be reached: "));
    EXPECT_THAT(result.message, Not(HasSubstr("secret-token")));
    EXPECT_EQ(result.retry, Retry::failed);
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(ids_of(engine.queue), Ids{"1-1"});
    expect_saved(engine, {"1-1"});
}

TEST(ReadAnswerList, SortedStringsOfTheArrayUnderTheKey) {
    using Set = std::set<std::string>;
    struct Case {
        char const* value;
        Set expected;
    };
    // Only strings count, each once and sorted. A value that is not an array, a missing key, or a
    // top-level value that is not an object gives an empty set.
    Case const cases[] = {
        {R"({"stored":["b","a",1,null,["c"],"a"]})", {"a", "b"}},
        {R"({"stored":"a"})", {}},
        {R"({"other":["a"]})", {}},
        {R"(["stored"])", {}},
        {"null", {}},
    };
    for (auto const& c : cases) EXPECT_EQ(read_answer_list(Json::parse(c.value), "stored"), c.expected) << c.value;
}

TEST_F(Send, RecordResult) {
    State state;
    state.last_counts = {{"loot", 4}};
    QueueMap const queue;
    SendResult nothing;
    nothing.message = "Sent 0 batches, 1 refused";
    nothing.refused = 1;
    SaveFailures failures;
    // A result with nothing stored and nothing already there sets only last_message. last_upload
    // stays unset, last_counts keeps its old entry, and the {"kills",1} passed in is ignored.
    record_result(state, queue, nothing, {{"kills", 1}}, 1'234, failures);
    EXPECT_EQ(state.last_message, "Sent 0 batches, 1 refused");
    EXPECT_FALSE(state.last_upload);
    EXPECT_EQ(state.last_counts, (std::map<std::string, std::uint64_t>{{"loot", 4}}));

    SendResult already;
    already.message = "Sent 0 batches, 1 already there";
    already.already = 1;
    // One batch already there is enough to set last_upload to the given time, 1,234, and to
    // replace last_counts with the empty counts passed in.
    record_result(state, queue, already, {}, 1'234, failures);
    EXPECT_EQ(state.last_upload, 1'234);
    EXPECT_TRUE(state.last_counts.empty());
    // record_result has saved the state and the queue file, and no save failed.
    EXPECT_EQ(load_state(), state);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "queue.json"));
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vc
