// The status record: what it takes from the engine and the worker, and its JSON text byte for
// byte.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/worker/shared.h"
#include "app/worker/status.h"
#include "build_info.h"
#include "engine/engine.h"

namespace vc {
namespace {

using namespace std::chrono_literals;

// The JSON that a default Status gives: empty strings, null optionals, empty arrays and objects,
// zero counts and false flags. The keys come in the fixed order that the next test checks in full.
std::string const kDefaultJson =
    R"({"version":"","site":"","game_dir":null,"flavors":[],"flavor":null,"addon_installed":false,)"
    R"("addon_version":null,"pack_version":null,"accounts":0,"queued":0,"refused":0,"registered":false,)"
    R"("install":null,"last_upload":null,"last_message":null,"totals":{},"last_counts":{},"batches_sent":0,)"
    R"("auctionator":false,"send_hotfix":false,"hotfix_last":null,"hotfix_message":null,"paused":false,)"
    R"("autostart":false,"busy":null,"retry_in":null,"errors":[]})";

// A Shared that nobody has published to holds a default Status, so its copy serializes to
// kDefaultJson.
TEST(StatusJson, TheSharedRecordBeforeTheFirstPublishIsTheDefault) {
    Shared shared;
    EXPECT_EQ(status_to_json(shared.status.copy()), kDefaultJson);
}

// Every field gets a non-default value, so each key's form shows: strings quoted, optionals as
// null or a value, flavors as nested objects, maps as objects.
TEST(StatusJson, EveryKeyInOrderWithItsValueForm) {
    Status s;
    s.version = "0.2.3";
    s.site = "https://corvath.pro";
    s.game_dir = "/games/World of Warcraft";
    s.flavors = {FlavorStatus{"_retail_", "/games/World of Warcraft/_retail_", true, true, true, "1.4.2", std::nullopt},
                 FlavorStatus{"_classic_", "/g/_classic_", false, false, false, std::nullopt, "7"}};
    s.flavor = "_retail_";
    s.addon_installed = true;
    s.addon_version = "1.4.2";
    s.accounts = 3;
    // The largest 64-bit unsigned value must print as its full integer text.
    s.queued = 18446744073709551615u;
    s.refused = 1;
    s.registered = true;
    s.install = "install-1";
    // A negative time is written as a signed integer, unchanged.
    s.last_upload = -5;
    s.last_message = "Sent 2 batches";
    s.totals = {{"quests", 2}, {"auctionator", 0}, {"Loot", 1}, {"loot", 9}};  // byte order: L < a < l < q
    s.last_counts = {{"loot", 1}};
    s.batches_sent = 7;
    s.auctionator = true;
    s.send_hotfix = true;
    s.hotfix_last = 1700000000;
    s.hotfix_message = "Sent the item cache (1 file)";
    s.paused = true;
    s.autostart = true;
    s.busy = "Sending";
    s.retry_in = 0;
    s.errors = {"a: one", "b: two"};
    EXPECT_EQ(status_to_json(s),
              R"({"version":"0.2.3","site":"https://corvath.pro","game_dir":"/games/World of Warcraft","flavors":[)"
              R"({"name":"_retail_","path":"/games/World of Warcraft/_retail_","preferred":true,"selected":true,)"
              R"("addon_installed":true,"addon_version":"1.4.2","pack_version":null},)"
              R"({"name":"_classic_","path":"/g/_classic_","preferred":false,"selected":false,)"
              R"("addon_installed":false,"addon_version":null,"pack_version":"7"}],)"
              R"("flavor":"_retail_","addon_installed":true,"addon_version":"1.4.2","pack_version":null,)"
              R"("accounts":3,"queued":18446744073709551615,"refused":1,"registered":true,"install":"install-1",)"
              R"("last_upload":-5,"last_message":"Sent 2 batches",)"
              R"("totals":{"Loot":1,"auctionator":0,"loot":9,"quests":2},"last_counts":{"loot":1},)"
              R"("batches_sent":7,"auctionator":true,"send_hotfix":true,"hotfix_last":1700000000,)"
              R"x("hotfix_message":"Sent the item cache (1 file)","paused":true,"autostart":true,"busy":"Sending",)x"
              R"("retry_in":0,"errors":["a: one","b: two"]})");
}

// Only the end of the output is compared. errors is the last key, so the closing ]} ends the whole
// object, and the escaped text sits just before it.
TEST(StatusJson, TextEscaping) {
    struct Case {
        std::string text;
        std::string json;
    };
    Case const cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\Games", R"("C:\\Games")"},
        {"a/b", R"("a/b")"},  // the solidus stays
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},  // lower-case hex
        {"\x7f", "\"\x7f\""},
        {"Bl\xc3\xa5\xe2\x82\xac\xf0\x9f\x90\x89", "\"Bl\xc3\xa5\xe2\x82\xac\xf0\x9f\x90\x89\""},
        {"bad \xff end", "\"bad \xef\xbf\xbd end\""},  // not UTF-8: U+FFFD
    };
    for (auto const& c : cases) {
        Status s;
        s.errors = {c.text};
        std::string const json = status_to_json(s);
        std::string const tail = R"("errors":[)" + c.json + "]}";
        // Keeps json.size() - tail.size() from wrapping, which would make substr throw rather than
        // fail the comparison.
        ASSERT_GE(json.size(), tail.size());
        EXPECT_EQ(json.substr(json.size() - tail.size()), tail) << c.json;
    }
}

class BuildStatus : public ::testing::Test {
protected:
    // Two flavors: the first has both versions and both flags set, the second has none. The tests
    // below read which one build_status picks and what it copies from it.
    BuildStatus() {
        engine.game.game_dir = "/g";
        engine.game.flavors = {Flavor{"_retail_", "/g/_retail_", "1.4.2", "9", true, true},
                               Flavor{"_classic_", "/g/_classic_", std::nullopt, std::nullopt, false, false}};
    }
    Engine engine;
};

// retry_in is the whole seconds left until retry_at, rounded down and floored at zero. 90.7 s
// gives 90, 999 ms gives 0, and a deadline 5 s in the past gives 0. No retry_at gives null.
TEST_F(BuildStatus, RetryInCountsWholeSecondsDown) {
    // A point 1000 s after the clock's epoch, so a deadline 5 s before it is still an ordinary
    // time point.
    auto const now = std::chrono::steady_clock::time_point{} + 1000s;
    struct Case {
        std::optional<std::chrono::steady_clock::duration> ahead;
        std::optional<std::uint64_t> retry_in;
    };
    Case const cases[] = {
        {90700ms, 90}, {120s, 120}, {999ms, 0}, {0s, 0}, {-5s, 0}, {std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        StatusInputs inputs;
        inputs.now = now;
        if (c.ahead) inputs.retry_at = now + *c.ahead;
        // The streamed millisecond count, or -1 when there is no deadline, names the failing case.
        EXPECT_EQ(build_status(engine, inputs).retry_in, c.retry_in)
            << (c.ahead ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.ahead).count() : -1);
    }
}

// A chosen flavor wins over the preferred one, and its absent versions leave the top-level addon
// fields empty. Each flavor entry keeps its own pack version. Errors list the engine's own first,
// then the worker's.
TEST_F(BuildStatus, FlavorInUseAndErrorsInOrder) {
    engine.config.flavor = "_classic_";
    engine.errors = {"read 1", "read 2"};
    std::vector<std::string> const own{"Register: x (trying again at the next upload)"};
    StatusInputs inputs;
    inputs.worker_errors = own;
    inputs.busy = "Reading";
    inputs.autostart = true;

    Status s = build_status(engine, inputs);
    EXPECT_EQ(s.game_dir, "/g");
    EXPECT_EQ(s.flavor, "_classic_");
    EXPECT_FALSE(s.addon_installed);
    EXPECT_EQ(s.addon_version, std::nullopt);
    ASSERT_EQ(s.flavors.size(), 2u);
    EXPECT_FALSE(s.flavors[0].selected);
    EXPECT_TRUE(s.flavors[1].selected);
    EXPECT_EQ(s.flavors[0].pack_version, "9");
    EXPECT_EQ(s.errors, (std::vector<std::string>{"read 1", "read 2", own[0]}));
    EXPECT_EQ(s.busy, "Reading");
    EXPECT_TRUE(s.autostart);
    EXPECT_EQ(s.version, kVersion);

    // With no choice, the preferred flavor is used, and its pack version shows at the top level.
    engine.config.flavor.reset();
    s = build_status(engine, {});
    EXPECT_EQ(s.flavor, "_retail_") << "the preferred flavor when none is chosen";
    EXPECT_EQ(s.pack_version, "9");

    // With no flavors nothing can be chosen, so every per-flavor field is null. Default inputs
    // give no worker errors and no busy label, which leaves only the engine's two errors.
    engine.game.flavors.clear();
    s = build_status(engine, {});
    EXPECT_EQ(s.flavor, std::nullopt);
    EXPECT_FALSE(s.addon_installed);
    EXPECT_EQ(s.addon_version, std::nullopt);
    EXPECT_EQ(s.pack_version, std::nullopt);
    EXPECT_EQ(s.errors.size(), 2u) << "no worker errors";
    EXPECT_EQ(s.busy, std::nullopt);
}

}  // namespace
}  // namespace vc
