// The site session against the local test site: when it registers, how it renews a refused
// token, and the texts that end a run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/config.h"
#include "engine/engine.h"
#include "site/session.h"
#include "support/site_env.h"

namespace vc {
namespace {

using test::SiteAnswer;
using test::TestSite;
using ::testing::StartsWith;

class Session : public test::SiteEnv {};

// The request carries no Authorization header; the session adds the bearer token itself.
HttpRequest request_to(TestSite const& site) {
    HttpRequest request;
    request.url = site.base_url() + test::kHotfixPath;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    return request;
}

// Each case runs against a fresh test site, whose unscripted register answer gives token-1.
TEST_F(Session, RegistersWhenNeededAndRenewsARefusedTokenOnce) {
    struct Case {
        char const* name;
        bool token_held;  // "held" before the first request
        std::vector<std::pair<char const*, SiteAnswer>> script;
        // One entry is recorded per send: the status as text when an answer came back, or else the
        // error text that ends the run.
        std::vector<std::string> outcomes;  // per send: the status, or the text that ends the run
        std::vector<std::string> tokens;    // the bearer token of each request that reached the site
        std::size_t registrations;
        // The text used when renewal fails. The "caller words" case passes kRegisterFailed, which
        // turns that failure into the "Couldn't register" wording.
        std::string renewal_failed = kRenewalFailed;
        std::string held = "held";
    };
    // With no token, the session registers before its first send. A 401 leads to exactly one
    // re-registration and one resend with the new token. A second 401 at any later point in the
    // same session ends the run instead of registering again. A held token that cannot go in a
    // header, because it contains CR LF, is never sent; the session registers at once.
    Case const cases[] = {
        {"a held token", true, {}, {"200", "200"}, {"held", "held"}, 0},
        {"no token: registers first", false, {}, {"200"}, {"token-1"}, 1},
        {"registering fails",
         false,
         {{test::kRegisterPath, SiteAnswer::json(500, "")}},
         {"Couldn't register with the site: register: HTTP 500"},
         {},
         1},
        {"a 401 renews the token and sends again",
         true,
         {{test::kHotfixPath, SiteAnswer::json(401, "")}},
         {"200"},
         {"held", "token-1"},
         1},
        {"other statuses are the caller's",
         true,
         {{test::kHotfixPath, SiteAnswer::json(503, "busy")}},
         {"503"},
         {"held"},
         0},
        {"the renewal fails",
         true,
         {{test::kHotfixPath, SiteAnswer::json(401, "")}, {test::kRegisterPath, SiteAnswer::json(500, "")}},
         {"The site refused the token, and registering again failed: register: HTTP 500"},
         {"held"},
         1},
        {"the caller words a failed renewal",
         true,
         {{test::kHotfixPath, SiteAnswer::json(401, "")}, {test::kRegisterPath, SiteAnswer::json(500, "")}},
         {"Couldn't register with the site: register: HTTP 500"},
         {"held"},
         1,
         kRegisterFailed},
        {"a second 401 right away",
         true,
         {{test::kHotfixPath, SiteAnswer::json(401, "")}, {test::kHotfixPath, SiteAnswer::json(401, "")}},
         {"The site refused the token twice"},
         {"held", "token-1"},
         1},
        {"a second 401 on a later request",
         true,
         {{test::kHotfixPath, SiteAnswer::json(401, "")},
          {test::kHotfixPath, SiteAnswer::json(200, "")},
          {test::kHotfixPath, SiteAnswer::json(401, "")}},
         {"200", "The site refused the token twice"},
         {"held", "token-1", "token-1"},
         1},
        {"a held token no header can carry", true, {}, {"200"}, {"token-1"}, 1, kRenewalFailed, "held\r\nX: 1"},
    };
    for (auto const& c : cases) {
        TestSite site;
        ASSERT_TRUE(site.running()) << site.error();
        use_site(site.base_url());
        // Scripted answers queue up per path and are used in the order given here.
        for (auto const& [path, answer] : c.script) site.script(path, answer);
        Engine engine;
        engine.http = quick_client();
        // A case without a held token leaves config.token unset, so the session has to register
        // first.
        if (c.token_held) engine.config.token = c.held;
        SiteSession session(engine, c.renewal_failed);

        std::vector<std::string> outcomes;
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            auto answer = session.send(request_to(site));
            outcomes.push_back(answer ? std::to_string(answer->status) : answer.error());
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
        std::vector<std::string> tokens;
        for (auto const& sent : site.requests_to(test::kHotfixPath)) {
            // substr(7) drops the "Bearer " prefix, leaving the bare token that reached the site.
            tokens.push_back(sent.header("Authorization").value_or("<none>").substr(7));
            EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream") << c.name;
        }
        EXPECT_EQ(tokens, c.tokens) << c.name;
        // requests() counts only sends that reached the site, without registrations, so it equals
        // the number of tokens seen on the hotfix path.
        EXPECT_EQ(session.requests(), c.tokens.size()) << c.name;
        // A registration that failed still counts here, because its request reached the site.
        EXPECT_EQ(site.requests_to(test::kRegisterPath).size(), c.registrations) << c.name;
    }
}

TEST_F(Session, AnUnreachableSiteEndsTheRun) {
    use_site("http://127.0.0.1:" + std::to_string(closed_port()));
    Engine engine;
    engine.http = quick_client();
    engine.config.token = "held";
    SiteSession session(engine);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + test::kHotfixPath;
    // The request goes straight to a closed port. The session adds its "can't be reached" wording
    // ahead of the transport text.
    auto answer = session.send(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error(), StartsWith("The site can't be reached: "));
    EXPECT_GT(answer.error().size(), std::string("The site can't be reached: ").size());
    // The failed attempt still counts as one request.
    EXPECT_EQ(session.requests(), 1u);
}

}  // namespace
}  // namespace vc
