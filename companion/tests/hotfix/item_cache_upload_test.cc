// The item-cache pass against the local test site: pacing, limits, the site's answers, the
// retry deadline and its wait, and the dry run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/gzip.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "hotfix/item_cache_upload.h"
#include "hotfix/sent_rows.h"
#include "site/session.h"
#include "support/fake_clock.h"
#include "support/item_cache_fixture.h"
#include "support/site_env.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::CacheRow;
using test::item_cache_file;
using test::SiteAnswer;
using test::TestSite;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Short waits show whole minutes rounded up, at least one (61 s is 2 minutes). From 2'941 s up to
// 5'400 s the text is "an hour". Beyond that, hours round to the nearest, with a half going down:
// 9'000 s (2.5 h) shows 2 hours, 9'001 s shows 3. INT64_MAX converts without overflow.
TEST(FormatWait, Boundaries) {
    struct Case {
        std::int64_t seconds;
        char const* text;
    };
    Case const cases[] = {
        {0, "1 minute"},    {60, "1 minute"},     {61, "2 minutes"},    {2'940, "49 minutes"},
        {2'941, "an hour"}, {5'400, "an hour"},   {5'401, "2 hours"},   {9'000, "2 hours"},
        {9'001, "3 hours"}, {50'000, "14 hours"}, {86'400, "24 hours"}, {INT64_MAX, "2562047788015216 hours"},
    };
    for (auto const& c : cases) EXPECT_EQ(format_wait(c.seconds), c.text) << c.seconds;
}

// Records the request and answers 201.
struct RecordingClient final : HttpClient {
    std::vector<HttpRequest> sent;
    // Keeps every request for inspection and answers 201 with the body "taken" without contacting
    // anything.
    Result<HttpResponse> send(HttpRequest const& request) override {
        sent.push_back(request);
        HttpResponse answer;
        answer.status = 201;
        answer.body = "taken";
        return answer;
    }
};

TEST(ItemCacheRequest, SendsTheHeadersInOrderWithItsOwnTimeLimit) {
    Engine engine;
    auto client = std::make_unique<RecordingClient>();
    // The reference is taken before ownership moves into the engine, so the test can still read
    // the requests afterwards.
    RecordingClient const& recorded = *client;
    engine.http = std::move(client);
    engine.config.token = "tok";
    SiteSession session(engine);
    // The URL names a closed port, but the recording client answers without connecting.
    auto answer = session.send(item_cache_request("http://127.0.0.1:1/api/addon/hotfix", "deDE", "ab12", "gz bytes"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->text, "taken");
    ASSERT_EQ(recorded.sent.size(), 1u);
    HttpRequest const& r = recorded.sent[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://127.0.0.1:1/api/addon/hotfix");
    // The request carries its own 900-second limit.
    EXPECT_EQ(r.timeout_seconds, 900u);
    EXPECT_EQ(r.body, "gz bytes");
    std::vector<std::string> headers;
    for (auto const& h : r.headers) headers.push_back(h.name + ": " + h.value);
    // Headers must go out in exactly this order, and the bearer token is marked sensitive.
    EXPECT_THAT(headers, ElementsAre("Authorization: Bearer tok", "Content-Type: application/octet-stream",
                                     "Content-Encoding: gzip", "X-VC-Locale: deDE", "X-VC-Sha256: ab12"));
    EXPECT_TRUE(r.headers[0].sensitive);
}

// A fixed Unix time for the fake clock, so deadlines and send stamps can be checked exactly.
constexpr std::int64_t kNow = 1'700'000'000;

// Two rows, table 1, records 1 and 2. Tests that need new rows raise record 1's stamp above 5.
std::string const kRows = item_cache_file({{1, 1, 5, "first row"}, {1, 2, 1, "second row"}});

class ItemCacheUpload : public test::SiteEnv {
protected:
    explicit ItemCacheUpload(test::SiteOptions options = {}) : site(options) {}

    // Fails the test early if the test site did not start. Otherwise it points the engine at the
    // site with the quick client and the fake clock, so every time the pass reads is kNow plus any
    // advance.
    void SetUp() override {
        ASSERT_TRUE(site.running()) << site.error();
        use_site(site.base_url());
        engine.http = quick_client(5);
        engine.clock = &clock;
    }

    // Writes FLAVOR/Cache/ADB/LOCALE/DBCache.bin below the test's game folder.
    void put_cache(std::string const& flavor, std::string const& bytes, std::string const& locale = "enUS") {
        fs::path folder = dir / "game" / flavor;
        bool known = false;
        // Adds the flavor only once, so writing new bytes or another locale for the same flavor
        // does not list it twice.
        for (auto const& f : engine.game.flavors) known = known || f.name == flavor;
        if (!known) engine.game.flavors.push_back(Flavor{flavor, folder, {}, {}, false, false});
        test::write_file(folder / "Cache" / "ADB" / locale / "DBCache.bin", bytes);
    }

    ItemCacheReport pass(bool force) { return send_item_cache(engine, force); }

    // What the next pass of a fresh engine would see: no notes of files already looked at.
    ItemCacheReport pass_of_new_engine(bool force) {
        // Clearing seen_caches makes the pass look at every file again, while the state, the
        // record files and the site keep what earlier passes left.
        engine.seen_caches.clear();
        return pass(force);
    }

    // Only the posts to the hotfix path, in the order the site received them.
    std::vector<test::SiteRequest> posts() const { return site.requests_to(test::kHotfixPath); }

    TestSite site;
    FakeClock clock{kNow};
    Engine engine;
};

TEST_F(ItemCacheUpload, NoCacheFoundClearsTheWait) {
    // The flavor folder does not exist, so no cache is found.
    engine.game.flavors.push_back(Flavor{"_retail_", dir / "game" / "_retail_", {}, {}, false, false});
    engine.state.hotfix_wait = 7'200;
    // A deadline already passed plus a stored wait; finding no cache clears both and saves the
    // state.
    engine.state.hotfix_retry_at = kNow - 1;
    auto report = pass(false);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.message, "No item cache found yet: it appears once the game has run");
    EXPECT_FALSE(engine.state.hotfix_wait);
    EXPECT_FALSE(engine.state.hotfix_retry_at);
    EXPECT_EQ(load_state(), engine.state) << "saved";
}

TEST_F(ItemCacheUpload, RetryDeadlineHoldsBackOnlyAPassThatIsNotForced) {
    put_cache("_retail_", kRows);
    // The 90 s left round up to "2 minutes" in the message.
    engine.state.hotfix_retry_at = kNow + 90;
    engine.state.hotfix_wait = 3'600;

    auto held = pass(false);
    EXPECT_TRUE(held.failed);
    // With no stored message, the held pass shows a general refusal.
    EXPECT_EQ(held.message, "The site couldn't take it (trying again in 2 minutes)");
    EXPECT_TRUE(site.requests().empty());
    // A held pass neither contacts the site nor writes anything.
    EXPECT_FALSE(fs::exists(dir / "data")) << "nothing saved";

    engine.state.hotfix_message = "The site is busy (HTTP 503)";
    EXPECT_EQ(pass(false).message, "The site is busy (HTTP 503) (trying again in 2 minutes)");

    // Forcing ignores the deadline, and the successful send clears both deadline and wait.
    auto forced = pass(true);
    EXPECT_FALSE(forced.failed);
    EXPECT_EQ(forced.sent, 1u);
    EXPECT_FALSE(engine.state.hotfix_retry_at);
    EXPECT_FALSE(engine.state.hotfix_wait);
    EXPECT_EQ(engine.state.hotfix_message, "Sent the item cache (1 file)");
}

TEST_F(ItemCacheUpload, PacingSendsOneFileUnlessForced) {
    put_cache("_retail_", kRows);
    put_cache("_classic_", item_cache_file({{7, 7, 1, "classic"}}));

    // Without force a pass sends one file. The classic key sorts first byte-wise, so it goes and
    // retail waits.
    auto first = pass(false);
    EXPECT_EQ(first.sent, 1u);
    EXPECT_EQ(first.waiting, 1u);
    EXPECT_EQ(first.message, "Sent the item cache (1 file)");
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(engine.state.hotfix_last, kNow);
    EXPECT_EQ(engine.state.hotfix_sent.size(), 1u);
    EXPECT_TRUE(engine.state.hotfix_sent.contains("_classic_/enUS")) << "keys in byte order";

    // The classic file was noted as seen and counts unchanged. Retail is still held by the
    // six-hour pacing, so no new post is made.
    auto later = pass(false);
    EXPECT_EQ(later.unchanged, 1u);
    EXPECT_EQ(later.waiting, 1u);
    EXPECT_EQ(later.message, "The item cache has new rows: it goes up at most every 6 hours");
    EXPECT_EQ(posts().size(), 1u);

    EXPECT_EQ(pass(true).sent, 1u);
    EXPECT_EQ(posts().size(), 2u);
}

TEST_F(ItemCacheUpload, PacingHoldsBackForSixHoursAfterTheLastSend) {
    struct Case {
        std::int64_t last;
        bool goes_up;
    };
    // 21'600 s is six hours: 21'599 s after the last send holds back, 21'600 lets the file go. A
    // send at kNow holds back, but a stamp in the future is ignored. The extreme stamps must not
    // overflow the elapsed-time sum.
    Case const cases[] = {
        {kNow - 21'599, false}, {kNow - 21'600, true},
        {kNow, false},          {kNow + 1'000, true},  // a send stamped while the clock was ahead holds nothing back
        {INT64_MAX, true},      {INT64_MIN, true},     // a state.json from long ago must not wrap round
    };
    put_cache("_retail_", kRows);
    engine.config.token = "t";
    for (auto const& c : cases) {
        engine.state = State{};
        engine.state.hotfix_last = c.last;
        // Removing the record makes kRows new again in every case, so only the pacing decides.
        fs::remove(sent_rows_path("_retail_/enUS"));
        auto report = pass_of_new_engine(false);
        EXPECT_EQ(report.sent, c.goes_up ? 1u : 0u) << c.last;
        EXPECT_EQ(report.waiting, c.goes_up ? 0u : 1u) << c.last;
    }
}

TEST_F(ItemCacheUpload, ASendWhileTheClockWasAheadDoesNotHoldBackTheNextOne) {
    constexpr std::int64_t kAhead = kNow + 400 * 86'400;
    engine.config.token = "t";
    put_cache("_retail_", kRows);
    clock.set_unix(kAhead);
    // The send is stamped with the clock 400 days ahead.
    ASSERT_EQ(pass(false).sent, 1u);
    ASSERT_EQ(engine.state.hotfix_last, kAhead);

    // The clock is right again; the game has written new rows since.
    clock.set_unix(kNow);
    // Record 1's stamp rises from 5 to 6, giving the file a new row for the pacing to judge.
    put_cache("_retail_", item_cache_file({{1, 1, 6, "first row, newer"}, {1, 2, 1, "second row"}}));
    // The stored hotfix_last lies in the future, so it does not hold this send back.
    auto report = pass_of_new_engine(false);
    EXPECT_EQ(report.sent, 1u);
    EXPECT_EQ(report.waiting, 0u);
    EXPECT_EQ(report.message, "Sent the item cache (1 file)");
    EXPECT_EQ(engine.state.hotfix_last, kNow) << "the real time replaces the one ahead";
    EXPECT_EQ(load_state().hotfix_last, kNow) << "and is saved";

    // From then on the pacing counts from the real time.
    put_cache("_retail_", item_cache_file({{1, 1, 7, "first row, newest"}, {1, 2, 1, "second row"}}));
    // Stamp 7 is a new row, but no time has passed since the send at kNow, so it waits.
    EXPECT_EQ(pass_of_new_engine(false).waiting, 1u);
}

TEST_F(ItemCacheUpload, ADeadlineSetWhileTheClockWasAheadWaitsADayAtMost) {
    engine.config.token = "t";
    put_cache("_retail_", kRows);
    engine.state.hotfix_retry_at = kNow + 400 * 86'400;
    engine.state.hotfix_wait = 86'400;
    engine.state.hotfix_message = "The site is busy (HTTP 503)";

    // The held pass pulls the deadline back from 400 days ahead to kNow + 86'400.
    auto held = pass(false);
    EXPECT_TRUE(held.failed);
    EXPECT_EQ(held.message, "The site is busy (HTTP 503) (trying again in 24 hours)");
    EXPECT_EQ(engine.state.hotfix_retry_at, kNow + 86'400);
    EXPECT_EQ(load_state().hotfix_retry_at, kNow + 86'400) << "kept, so a restart does not push it on";
    EXPECT_TRUE(posts().empty());

    // With one second left the message still reads "1 minute". At the deadline itself the pass
    // sends and clears it.
    clock.advance(std::chrono::seconds(86'399));
    EXPECT_EQ(pass(false).message, "The site is busy (HTTP 503) (trying again in 1 minute)");
    clock.advance(std::chrono::seconds(1));
    auto report = pass(false);
    EXPECT_EQ(report.sent, 1u);
    EXPECT_FALSE(engine.state.hotfix_retry_at);
}

TEST_F(ItemCacheUpload, ForcedPassSendsEveryChangedFileWhole) {
    put_cache("_retail_", kRows);
    put_cache("_classic_", item_cache_file({{7, 7, 1, "classic"}}), "deDE");
    engine.config.token = "kept";

    auto report = pass(true);
    EXPECT_EQ(report.sent, 2u);
    EXPECT_EQ(report.message, "Sent the item cache (2 files)");
    auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    // Posts go out in key order, so "_classic_/deDE" is first and retail second.
    test::SiteRequest const& retail = sent[1];
    EXPECT_EQ(retail.header("Authorization"), "Bearer kept");
    EXPECT_EQ(retail.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(retail.header("X-VC-Locale"), "enUS");
    // The hash header is taken over the uncompressed file, while the body is that file gzipped.
    EXPECT_EQ(retail.header("X-VC-Sha256"), sha256_hex(kRows));
    EXPECT_EQ(retail.body, gzip_bytes(kRows));
    EXPECT_EQ(sent[0].header("X-VC-Locale"), "deDE");
    // hotfix_sent keeps the whole-file hash per key.
    EXPECT_EQ(engine.state.hotfix_sent.at("_retail_/enUS"), sha256_hex(kRows));
    EXPECT_TRUE(site.requests_to(test::kRegisterPath).empty()) << "a token was held";

    auto record = load_sent_rows("_retail_/enUS");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->build, 80'000u);
    EXPECT_EQ(record->rows.size(), 2u);
    EXPECT_EQ(load_state(), engine.state);
}

TEST_F(ItemCacheUpload, RowsDecideWhetherAChangedFileGoesUp) {
    struct Step {
        std::string file;
        bool goes_up;
        char const* what;
    };
    // Each step runs forced with seen_caches cleared, so only the record and hotfix_sent decide.
    // Other bytes with the same rows change the file hash but not the rows, so nothing goes. An
    // edited row keeps stamp 5 but its data hash changes, so it goes. Stamp 4 is below the held 5.
    // A new build replaces the record.
    Step const steps[] = {
        {item_cache_file({}), true, "first file ever, no entries"},
        {kRows, true, "new rows"},
        {item_cache_file({{1, 1, 5, "first row"}, {1, 2, 1, "second row"}}, 80'000, 'x'), false,
         "other bytes, same rows"},
        {item_cache_file({{1, 1, 5, "first row, edited"}, {1, 2, 1, "second row"}}), true, "same stamp, new data"},
        {item_cache_file({{1, 1, 4, "older row"}, {1, 2, 1, "second row"}}), false, "lower stamp"},
        {item_cache_file({{1, 1, 4, "older row"}, {1, 2, 1, "second row"}}, 80'001), true, "another build"},
    };
    std::size_t expected_posts = 0;
    for (auto const& step : steps) {
        put_cache("_retail_", step.file);
        auto report = pass_of_new_engine(true);
        expected_posts += step.goes_up ? 1 : 0;
        EXPECT_EQ(report.sent, step.goes_up ? 1u : 0u) << step.what;
        EXPECT_EQ(report.unchanged, step.goes_up ? 0u : 1u) << step.what;
        EXPECT_EQ(posts().size(), expected_posts) << step.what;
    }
    auto record = load_sent_rows("_retail_/enUS");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->build, 80'001u) << "the rows of the old build are dropped";
    EXPECT_EQ(record->rows.size(), 2u);
}

TEST_F(ItemCacheUpload, WholeFileHashAlreadySentCountsUnchangedWithoutARecord) {
    put_cache("_retail_", kRows);
    // The whole-file hash matches although no record file exists, so even a forced pass counts the
    // file unchanged.
    engine.state.hotfix_sent["_retail_/enUS"] = sha256_hex(kRows);
    auto report = pass(true);
    EXPECT_EQ(report.unchanged, 1u);
    EXPECT_EQ(report.message, "The item cache has no new rows since it was sent");
    EXPECT_TRUE(posts().empty());
}

TEST_F(ItemCacheUpload, OversizedFileIsNotedButABrokenOneIsLookedAtAgain) {
    // 16'000'001 bytes, one over the limit the message calls 16 MB.
    put_cache("_retail_", std::string(16'000'001, 'x'));
    put_cache("_classic_", "not a cache");

    // Problems are listed in key order and joined by "; " in the message. A pass with only
    // problems does not count as failed.
    auto first = pass(true);
    EXPECT_THAT(first.problems, ElementsAre("_classic_/enUS: not a DBCache.bin", "_retail_/enUS: larger than 16 MB"));
    EXPECT_EQ(first.message,
              "Item cache not sent: _classic_/enUS: not a DBCache.bin; _retail_/enUS: larger than 16 MB");
    EXPECT_FALSE(first.failed);

    // The oversized file was noted as seen and now counts unchanged. The broken one is checked and
    // reported again. Once anything is unchanged, the message says so instead of listing problems.
    auto second = pass(true);
    EXPECT_EQ(second.unchanged, 1u);
    EXPECT_THAT(second.problems, ElementsAre("_classic_/enUS: not a DBCache.bin"));
    EXPECT_EQ(second.message, "The item cache has no new rows since it was sent") << "something was unchanged";

    put_cache("_retail_", kRows);
    // New content for the noted key is looked at and sent.
    EXPECT_EQ(pass(true).sent, 1u) << "a changed file is looked at again";
}

TEST_F(ItemCacheUpload, RefusedFileIsNotOfferedAgainUntilItChanges) {
    put_cache("_retail_", kRows);
    engine.config.token = "t";
    // 199 'a' followed by é (two bytes in UTF-8) and more text. The excerpt in the problem ends
    // right after é, keeping the two-byte character whole and dropping the rest.
    std::string const text = std::string(199, 'a') + "\xC3\xA9" + "beyond the excerpt";
    site.script(test::kHotfixPath, SiteAnswer::json(422, text));

    auto report = pass(true);
    EXPECT_THAT(report.problems,
                ElementsAre("_retail_/enUS: refused (HTTP 422) " + std::string(199, 'a') + "\xC3\xA9"));
    EXPECT_FALSE(report.failed);
    // The refused file's hash is still noted, so the same bytes are not offered again.
    EXPECT_EQ(engine.state.hotfix_sent.at("_retail_/enUS"), sha256_hex(kRows));
    EXPECT_FALSE(load_sent_rows("_retail_/enUS")) << "no rows were taken";

    // A fresh engine still finds the hash in hotfix_sent and makes no second post.
    EXPECT_EQ(pass_of_new_engine(true).unchanged, 1u);
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(ItemCacheUpload, AnswerThatTheSiteHadTheFile) {
    struct Case {
        std::string body;
        bool stored;
    };
    // Only a body that is exactly an object with "stored" false counts as not stored. A 0, an
    // empty body, an array or text that is not JSON all count as a send.
    Case const cases[] = {
        {R"({"stored":false})", false},
        {R"({"stored":true})", true},
        {R"({"stored":0})", true},
        {"", true},
        {"[false]", true},
        {"not json", true},
    };
    engine.config.token = "t";
    put_cache("_retail_", kRows);
    for (auto const& c : cases) {
        engine.state = State{};
        // A last send long ago shows whether the pass replaces it: only a stored file moves it to
        // kNow.
        engine.state.hotfix_last = kNow - 100'000;
        fs::remove(sent_rows_path("_retail_/enUS"));
        site.script(test::kHotfixPath, SiteAnswer::json(200, c.body));
        auto report = pass_of_new_engine(true);
        EXPECT_EQ(report.sent, c.stored ? 1u : 0u) << c.body;
        EXPECT_EQ(report.unchanged, c.stored ? 0u : 1u) << c.body;
        EXPECT_EQ(engine.state.hotfix_last, c.stored ? kNow : kNow - 100'000) << c.body;
        EXPECT_TRUE(engine.state.hotfix_sent.contains("_retail_/enUS")) << c.body;
        EXPECT_TRUE(load_sent_rows("_retail_/enUS")) << "merged and saved either way: " << c.body;
    }
}

class ItemCacheTokenUpload : public ItemCacheUpload {
protected:
    // The test site will demand a valid token.
    ItemCacheTokenUpload() : ItemCacheUpload(tokens_required()) {}
    static test::SiteOptions tokens_required() {
        test::SiteOptions options;
        options.require_token = true;
        return options;
    }
};

TEST_F(ItemCacheTokenUpload, RefusedTokenIsRenewedOnce) {
    put_cache("_retail_", kRows);
    // "stale" is refused, so the engine registers, receives "token-1" and repeats the post: two
    // posts for one file.
    engine.config.token = "stale";
    auto report = pass(true);
    EXPECT_EQ(report.sent, 1u);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(engine.config.token, "token-1");
    EXPECT_EQ(posts().size(), 2u);
}

TEST_F(ItemCacheTokenUpload, SecondRefusalInAPassStopsItEvenForAnotherCache) {
    put_cache("_retail_", kRows);
    put_cache("_classic_", item_cache_file({{7, 7, 1, "classic"}}));
    engine.config.token = "stale";  // refused, renewed, then the site refuses the new one too
    // The scripted answers are used in turn. Classic, first by key, gets 401, then 200 after the
    // token is renewed. Retail's post gets 401, the second refusal in the pass, which stops it
    // with a one-hour wait.
    site.script(test::kHotfixPath, SiteAnswer::json(401, ""));
    site.script(test::kHotfixPath, SiteAnswer::json(200, ""));
    site.script(test::kHotfixPath, SiteAnswer::json(401, ""));

    auto report = pass(true);
    EXPECT_TRUE(report.failed);
    EXPECT_EQ(report.sent, 1u);
    EXPECT_EQ(report.message, "The site refused the token twice (trying again in an hour)");
    // The token is renewed only once per pass.
    EXPECT_EQ(site.requests_to(test::kRegisterPath).size(), 1u);
    EXPECT_EQ(engine.state.hotfix_message, "The site refused the token twice");
    EXPECT_EQ(engine.state.hotfix_wait, 3'600);
    EXPECT_EQ(engine.state.hotfix_retry_at, kNow + 3'600);
    // The refused retail file is not noted as sent.
    EXPECT_FALSE(engine.state.hotfix_sent.contains("_retail_/enUS"));
    EXPECT_EQ(load_state(), engine.state);
}

TEST_F(ItemCacheUpload, StopsAndTheirWaits) {
    struct Case {
        char const* what;
        std::vector<SiteAnswer> answers;  // to the hotfix path
        bool registers;                   // no token held: the register path answers 500
        std::string message;
        std::int64_t wait;
    };
    // Builds a JSON answer that also carries a Retry-After header in seconds.
    auto with_retry_after = [](int status, std::string body, std::string seconds) {
        SiteAnswer a = SiteAnswer::json(status, std::move(body));
        a.headers.push_back({"Retry-After", std::move(seconds)});
        return a;
    };
    // A 429 whose body contains lowercase "quota" is the daily quota, and its Retry-After of 30
    // gives a 60-second wait. Other 429s, a 503 and a 302 read as busy. Without Retry-After the
    // wait is an hour, and a Retry-After of 100'000 is held to 86'400.
    Case const cases[] = {
        {"quota",
         {with_retry_after(429, "Daily quota reached", "30")},
         false,
         "The site has taken as many item caches from you as it takes in a day",
         60},
        {"busy, no Retry-After",
         {SiteAnswer::json(429, "Too many requests")},
         false,
         "The site is busy (HTTP 429)",
         3'600},
        {"Quota in capitals is busy", {SiteAnswer::json(429, "Quota")}, false, "The site is busy (HTTP 429)", 3'600},
        {"a long Retry-After is held to a day",
         {with_retry_after(503, "", "100000")},
         false,
         "The site is busy (HTTP 503)",
         86'400},
        {"a redirect", {SiteAnswer::json(302, "")}, false, "The site is busy (HTTP 302)", 3'600},
        {"registration fails", {}, true, "Couldn't register with the site: register: HTTP 500", 3'600},
    };
    put_cache("_retail_", kRows);
    for (auto const& c : cases) {
        engine.state = State{};
        // Holding no token forces a registration, which the scripted 500 then fails.
        engine.config.token = c.registers ? std::nullopt : std::optional<std::string>("t");
        for (auto const& a : c.answers) site.script(test::kHotfixPath, a);
        if (c.registers) site.script(test::kRegisterPath, SiteAnswer::json(500, ""));

        // Fresh state with no stored wait, so the wait comes from the answer alone.
        auto report = pass(false);
        EXPECT_TRUE(report.failed) << c.what;
        EXPECT_EQ(report.message, c.message + " (trying again in " + format_wait(c.wait) + ")") << c.what;
        EXPECT_EQ(engine.state.hotfix_message, c.message) << c.what;
        EXPECT_EQ(engine.state.hotfix_wait, c.wait) << c.what;
        EXPECT_EQ(engine.state.hotfix_retry_at, kNow + c.wait) << c.what;
        // Nothing is noted as sent or seen, so the next pass sends the file again.
        EXPECT_TRUE(engine.state.hotfix_sent.empty()) << c.what;
        EXPECT_TRUE(engine.seen_caches.empty()) << "not noted: " << c.what;
    }
}

TEST_F(ItemCacheUpload, UnreachableSiteStops) {
    // A port with nothing listening.
    use_site("http://127.0.0.1:" + std::to_string(closed_port()));
    put_cache("_retail_", kRows);
    engine.config.token = "t";
    auto report = pass(true);
    EXPECT_TRUE(report.failed);
    EXPECT_THAT(report.message, StartsWith("The site can't be reached: "));
    EXPECT_EQ(engine.state.hotfix_wait, 3'600);
}

TEST_F(ItemCacheUpload, A200WhoseBodyBreaksOffStopsUnsent) {
    // The scripted 200 answer breaks off before its body ends, and the pass reports it like an
    // unreachable site.
    site.script(test::kHotfixPath, SiteAnswer::drop(5));
    put_cache("_retail_", kRows);
    engine.config.token = "t";
    auto report = pass(false);
    EXPECT_TRUE(report.failed);
    EXPECT_THAT(report.message, StartsWith("The site can't be reached: "));
    EXPECT_TRUE(engine.state.hotfix_sent.empty());
    // No send stamp is written.
    EXPECT_FALSE(engine.state.hotfix_last);
    EXPECT_TRUE(engine.seen_caches.empty()) << "not noted, so the next pass sends it again";
}

TEST_F(ItemCacheUpload, StoredWaitDoublesUnlessForced) {
    struct Case {
        std::int64_t stored;
        bool force;
        std::int64_t wait;
        char const* shown;
    };
    // Each case answers 503 without Retry-After. Unforced, the stored wait doubles: 1'000 becomes
    // 2'000 s, shown rounded up as 34 minutes. The result is held to a day, so 50'000 doubles to
    // 100'000 and is cut to 86'400. Forced keeps the stored wait, still capped at a day. INT64_MAX
    // doubles without overflowing.
    Case const cases[] = {
        {50'000, false, 86'400, "24 hours"},    {50'000, true, 50'000, "14 hours"}, {1'000, false, 2'000, "34 minutes"},
        {40'000'000, true, 86'400, "24 hours"},  // a stored wait beyond a day is held to one
        {INT64_MAX, false, 86'400, "24 hours"},
    };
    put_cache("_retail_", kRows);
    engine.config.token = "t";
    for (auto const& c : cases) {
        // Fresh state each time, so the stored wait is the only value carried in.
        engine.state = State{};
        engine.state.hotfix_wait = c.stored;
        site.script(test::kHotfixPath, SiteAnswer::json(503, ""));
        auto report = pass(c.force);
        EXPECT_EQ(engine.state.hotfix_wait, c.wait) << c.stored << " forced " << c.force;
        EXPECT_EQ(report.message, std::string("The site is busy (HTTP 503) (trying again in ") + c.shown + ")");
    }
}

TEST_F(ItemCacheUpload, DryRunListsWhatWouldGoAndWritesNothing) {
    put_cache("_retail_", kRows);
    put_cache("_classic_", "broken");
    engine.dry_run = true;
    // A send 60 s ago and a deadline 600 s ahead would hold back a real unforced pass, yet the dry
    // run still lists the file.
    engine.state.hotfix_last = kNow - 60;
    engine.state.hotfix_retry_at = kNow + 600;
    State const before = engine.state;

    auto report = pass(false);
    EXPECT_FALSE(report.failed);
    EXPECT_THAT(report.would_send,
                ElementsAre("_retail_/enUS: " + std::to_string(kRows.size()) + " bytes, " +
                            std::to_string(gzip_bytes(kRows).size()) + " gzipped, sha256 " + sha256_hex(kRows)));
    EXPECT_THAT(report.problems, ElementsAre("_classic_/enUS: not a DBCache.bin"));
    // Equality with the snapshot shows that no state field moved; no request was made and no data
    // folder was written.
    EXPECT_EQ(engine.state, before);
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace vc
