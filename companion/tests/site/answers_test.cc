/*
 * Covers how a site answer is read and how the engine registers. classify_status sorts status
 * codes into taken, refused, busy and other, and read_answer turns an HttpResponse into status,
 * text and an optional Retry-After wait. Registration goes through the local test site. The
 * Register tests script that site's answers for the register path, call register_engine on an
 * Engine and then check the config in memory, the config saved on disk and the requests the site
 * received.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "site/answers.h"
#include "site/session.h"
#include "support/site_env.h"

namespace vc {
namespace {

using test::SiteAnswer;
using test::TestSite;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The status is always 200; tests that need another status set it on the returned value.
HttpResponse response(std::vector<HttpHeader> headers, std::string body = {}) {
    HttpResponse r;
    r.status = 200;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

TEST(ClassifyStatus, TheBoundsOfEachClass) {
    struct Case {
        std::uint16_t status;
        AnswerClass expected;
    };
    // Codes sit at the edges of each class. 200 and 201 are taken, but 202 and 204 are other. 400,
    // 413 and 422 are refused, while 401, 404 and 428 are other. 429 and 500 through 599 are busy.
    // 600 and 0 fall outside every class.
    Case const cases[] = {
        {200, AnswerClass::taken},   {201, AnswerClass::taken}, {202, AnswerClass::other}, {204, AnswerClass::other},
        {400, AnswerClass::refused}, {401, AnswerClass::other}, {404, AnswerClass::other}, {413, AnswerClass::refused},
        {422, AnswerClass::refused}, {428, AnswerClass::other}, {429, AnswerClass::busy},  {499, AnswerClass::other},
        {500, AnswerClass::busy},    {599, AnswerClass::busy},  {600, AnswerClass::other}, {0, AnswerClass::other},
    };
    for (auto const& c : cases) EXPECT_EQ(classify_status(c.status), c.expected) << c.status;
}

TEST(ReadAnswer, RetryAfterForms) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> wait;
    };
    // Only the delay-seconds form is accepted. That means digits with at most one leading plus,
    // and surrounding spaces or tabs are trimmed, but a CR is not. The value may fill the whole
    // uint64 range, so 18446744073709551615 passes and one more overflows to nullopt. Decimals,
    // signs other than a single plus, inner spaces, non-ASCII bytes and HTTP-dates give no wait.
    Case const cases[] = {
        {"120", 120},
        {"+7", 7},
        {"  60\t", 60},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"1.5", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"+ 7", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"12\x80", std::nullopt},
        {"12\r", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (auto const& c : cases) {
        auto answer = read_answer(response({{"Retry-After", c.value}}));
        // A Retry-After that cannot be read never fails the answer; it only leaves retry_after
        // empty.
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer->retry_after, c.wait) << '"' << c.value << '"';
    }
    EXPECT_EQ(read_answer(response({}))->retry_after, std::nullopt);
}

TEST(ReadAnswer, OnlyTheFirstRetryAfterCounts) {
    // Header names match without regard to case. Only the first Retry-After is looked at, so a bad
    // first value is not rescued by a good second one.
    EXPECT_EQ(read_answer(response({{"retry-after", "5"}, {"Retry-After", "9"}}))->retry_after, 5u);
    EXPECT_EQ(read_answer(response({{"Retry-After", "soon"}, {"Retry-After", "9"}}))->retry_after, std::nullopt);
}

TEST(ReadAnswer, BodyText) {
    // The bytes that are not valid UTF-8 are each replaced by the replacement sequence, while the
    // valid two-byte character is kept as it is.
    EXPECT_EQ(read_answer(response({}, "ok\xff\xc3(é"))->text, "ok\xEF\xBF\xBD\xEF\xBF\xBD(é");
    EXPECT_EQ(read_answer(response({}, ""))->text, "");

    // A status is an answer, whatever it is.
    HttpResponse busy = response({{"Retry-After", "3"}}, "down for maintenance");
    // A 500 status is still a successful read. Classifying it is the caller's job, and the body
    // text is kept.
    busy.status = 500;
    auto answer = read_answer(busy);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->text, "down for maintenance");
}

TEST(ReadAnswer, ATransportFailureIsHandedBack) {
    // A transport failure comes back as the answer's error with its text unchanged and nothing
    // added.
    auto answer = read_answer(Result<HttpResponse>(failure("Couldn't connect to server", 111)));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Couldn't connect to server");
}

TEST(BearerHeader, CarriesTheTokenAndIsSensitive) {
    auto header = bearer_header("tok-1");
    EXPECT_EQ(header.name, "Authorization");
    EXPECT_EQ(header.value, "Bearer tok-1");
    // The header is marked sensitive, as the header used for tokens elsewhere is too.
    EXPECT_TRUE(header.sensitive);
}

class Register : public test::SiteEnv {};

TEST_F(Register, StoresTheTokenAndInstallAndSavesTheConfig) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    use_site(site.base_url());
    // Two answers are queued for the register path and are used one per registration, in order.
    site.script(test::kRegisterPath, SiteAnswer::json(201, R"({"token":"t-1","install":"i-1","extra":[1]})"));
    site.script(test::kRegisterPath, SiteAnswer::json(200, R"({"token":"t-2"})"));
    Engine engine;
    engine.http = quick_client();
    Config& config = engine.config;
    // The flavor is set only so that the saved config differs from the default and the load
    // comparison means something.
    config.flavor = "_retail_";
    ASSERT_TRUE(register_engine(engine).ok());
    EXPECT_EQ(config.token, "t-1");
    EXPECT_EQ(config.install, "i-1");
    // A successful registration has already written the config, so loading it back gives the same
    // value.
    EXPECT_EQ(load_config(), config);

    // Answered without an install id: the one stored before is cleared.
    ASSERT_TRUE(register_engine(engine).ok());
    EXPECT_EQ(config.token, "t-2");
    // A later answer without an install id clears the stored id rather than keeping the old one.
    EXPECT_EQ(config.install, std::nullopt);
    EXPECT_EQ(load_config(), config);

    // At the limit: 512 bytes holding every visible ASCII character.
    std::string longest;
    while (longest.size() < kCredentialLimit) longest.push_back(static_cast<char>(0x21 + longest.size() % 94));
    // The characters cycle through 0x21 to 0x7E, so a token of exactly kCredentialLimit bytes uses
    // every visible ASCII character and must still be taken.
    site.script(test::kRegisterPath, SiteAnswer::json(200, Json{{"token", longest}, {"install", longest}}.dump()));
    ASSERT_TRUE(register_engine(engine).ok());
    EXPECT_EQ(config.token, longest);
    EXPECT_EQ(config.install, longest);

    auto sent = site.requests_to(test::kRegisterPath);
    // Three registrations reached the site. Only the first is inspected; the others are sent the
    // same way.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, std::string(R"({"companion":")") + kVersion + R"("})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), std::string("VelmoraCompanion/") + kVersion);
    // Registration sends no bearer token, not even once a token is held.
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
}

TEST_F(Register, FailuresLeaveTheConfigAlone) {
    std::string const kBadToken = "register: the token in the answer is not 1 to 512 visible ASCII characters";
    std::string const kBadInstall = "register: the install id in the answer is not 1 to 512 visible ASCII characters";
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    // A base URL that ends in a slash must still reach the register path, since every case below
    // expects the site's own answer.
    use_site(site.base_url() + "/");
    struct Case {
        SiteAnswer answer;
        std::string message;  // a prefix when the text ends in "..."
    };
    // A token that is not a string, or a body that is not an object, counts as no token. Any
    // status other than 200 or 201 becomes "HTTP N", even when the body holds a token. Control
    // characters, NUL, a space, an empty string or more than 512 bytes make the token or install
    // id invalid. A body that cannot be parsed gives the parser's own message after "register: ".
    Case const cases[] = {
        {SiteAnswer::json(200, R"({"token":5})"), "register: no token in the answer"},
        {SiteAnswer::json(200, "[]"), "register: no token in the answer"},
        {SiteAnswer::json(200, "null"), "register: no token in the answer"},
        {SiteAnswer::json(201, R"({"install":"i"})"), "register: no token in the answer"},
        {SiteAnswer::json(403, R"({"token":"t"})"), "register: HTTP 403"},
        {SiteAnswer::json(302, ""), "register: HTTP 302"},
        {SiteAnswer::json(200, R"({"token":"t\r\nX-Injected: 1"})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":"t\u0000u"})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":"t u"})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":""})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":")" + std::string(1 << 20, 'a') + R"("})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":")" + std::string(513, 'a') + R"("})"), kBadToken},
        {SiteAnswer::json(200, R"({"token":"t","install":"i\r\n"})"), kBadInstall},
        {SiteAnswer::json(200, R"({"token":"t","install":")" + std::string(1 << 20, 'i') + R"("})"), kBadInstall},
        {SiteAnswer::json(200, "<html>"), "register: ..."},
        {SiteAnswer::json(200, R"({"token":"t"} x)"), "register: ..."},
        {SiteAnswer::json(200, ""), "register: ..."},
    };
    for (auto const& c : cases) {
        site.script(test::kRegisterPath, c.answer);
        Engine engine;
        engine.http = quick_client();
        Config& config = engine.config;
        config.token = "old";
        config.install = "old-install";
        Config const before = config;
        auto registered = register_engine(engine);
        ASSERT_FALSE(registered.ok()) << c.answer.body;
        // A message ending in "..." is compared as a prefix, and the error must be longer than
        // that prefix, so some parser text has to follow.
        if (c.message.ends_with("...")) {
            EXPECT_THAT(registered.error(), StartsWith(c.message.substr(0, c.message.size() - 3))) << c.answer.body;
            EXPECT_GT(registered.error().size(), c.message.size()) << "the reader's error follows";
        } else {
            EXPECT_EQ(registered.error(), c.message) << c.answer.body;
        }
        // Every failure leaves the config exactly as it was, including the old token and install
        // id.
        EXPECT_EQ(config, before) << c.answer.body;
    }
    // No failed registration wrote a config file to disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "config.json"));
}

TEST_F(Register, AnUnreachableSiteGivesTheTransportTextAlone) {
    use_site("http://127.0.0.1:" + std::to_string(closed_port()));
    Engine engine;
    engine.http = quick_client();
    auto registered = register_engine(engine);
    ASSERT_FALSE(registered.ok());
    // With no site at all, the transport's own text is returned with no "register:" prefix, and
    // the config stays at its default.
    EXPECT_THAT(registered.error(), Not(HasSubstr("register")));
    EXPECT_FALSE(registered.error().empty());
    EXPECT_EQ(engine.config, Config{});
}

}  // namespace
}  // namespace vc
