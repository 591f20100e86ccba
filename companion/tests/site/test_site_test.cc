// The local test site's default answers, which the upload tests lean on.

#include <gtest/gtest.h>

#include "common/gzip.h"
#include "platform/http.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc {
namespace {

using test::TestSite;

class TestSiteDefaults : public ::testing::Test {
protected:
    // no_proxy set to "*" makes the client bypass any proxy for every host, so the requests reach
    // the local site directly.
    test::EnvGuard no_proxy_{"no_proxy", "*"};

    // Every post claims gzip encoding whatever the body holds. A transport failure is reported as
    // a test failure, and a default HttpResponse is returned so the caller's checks still run.
    HttpResponse post(TestSite const& site, char const* path, std::string body, std::string token = {}) {
        HttpRequest r;
        r.url = site.base_url() + path;
        r.body = std::move(body);
        r.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
        if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token, true});
        auto answer = http_->send(r);
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
        return answer.ok() ? *answer : HttpResponse{};
    }

    std::unique_ptr<HttpClient> http_ = std::move(*make_http_client());
};

TEST_F(TestSiteDefaults, RegistersStoresBatchesAndTakesItemCaches) {
    test::SiteOptions options;
    // With require_token, uploads must carry a token that this site has issued itself.
    options.require_token = true;
    TestSite site(options);
    ASSERT_TRUE(site.running()) << site.error();

    auto registered = post(site, test::kRegisterPath, "");
    EXPECT_EQ(registered.status, 201);
    EXPECT_EQ(registered.body, R"({"install":"install-1","token":"token-1"})");
    EXPECT_EQ(site.issued_tokens(), std::vector<std::string>{"token-1"});

    std::string const body = R"({"addon":"1.4.2","batches":[{"id":"1-1","loot":{}},{"id":"1-2"},[]],"v":1})";
    EXPECT_EQ(post(site, test::kUploadPath, gzip_bytes(body)).status, 401) << "no token";
    // A well-formed token that the site never issued is refused just like a missing one.
    EXPECT_EQ(post(site, test::kUploadPath, gzip_bytes(body), "token-9").status, 401) << "a token never issued";

    auto first = post(site, test::kUploadPath, gzip_bytes(body), "token-1");
    EXPECT_EQ(first.status, 200);
    // Only batches with an id are stored; the bare array element is skipped silently.
    EXPECT_EQ(first.body, R"({"skipped":[],"stored":["1-1","1-2"]})");
    auto again = post(site, test::kUploadPath, gzip_bytes(R"({"batches":[{"id":"1-2"},{"id":"1-3"}]})"), "token-1");
    // The site remembers ids across requests. 1-2 was stored earlier, so it is reported as skipped
    // and only 1-3 is new.
    EXPECT_EQ(again.body, R"({"skipped":["1-2"],"stored":["1-3"]})");
    EXPECT_EQ(post(site, test::kUploadPath, gzip_bytes("not json"), "token-1").status, 400);

    auto stored = site.stored_batches();
    ASSERT_EQ(stored.size(), 3u);
    // Stored batches are keyed by id, each holding its whole batch object.
    EXPECT_EQ(stored["1-1"], Json::parse(R"({"id":"1-1","loot":{}})"));

    auto cache = post(site, test::kHotfixPath, gzip_bytes("DBCache bytes"), "token-1");
    EXPECT_EQ(cache.status, 200);
    EXPECT_EQ(cache.body, R"({"stored":true})");
    // Paths the site does not know answer 404.
    EXPECT_EQ(post(site, "/api/addon/other", "").status, 404);

    // Every request is kept with its raw body and, for gzip, the inflated one.
    auto uploads = site.requests_to(test::kUploadPath);
    // All five uploads are kept, including the two refused for their token and the one with a body
    // that is not JSON.
    ASSERT_EQ(uploads.size(), 5u);
    EXPECT_EQ(uploads[2].header("content-encoding"), "gzip");
    EXPECT_EQ(uploads[2].body, gzip_bytes(body));
    EXPECT_EQ(uploads[2].unzipped, body);
    EXPECT_EQ(uploads[2].json()["addon"], "1.4.2");
    // The count is 1 registration, 5 uploads, 1 cache upload and 1 unknown path, which makes 8.
    EXPECT_EQ(site.requests().size(), 8u);

    // A body that claims gzip but is not: recorded raw, with no inflated copy.
    post(site, test::kHotfixPath, "plain", "token-1");
    EXPECT_EQ(site.requests().back().body, "plain");
    // When inflating fails, unzipped stays empty and the raw body is still recorded.
    EXPECT_FALSE(site.requests().back().unzipped);
}

TEST_F(TestSiteDefaults, ScriptedAnswersComeFirstInOrder) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    site.script(test::kUploadPath, test::SiteAnswer::json(413, "too big"));
    site.script(test::kUploadPath, test::SiteAnswer::json(500, "oops"));
    // A scripted answer is given whatever the body holds, even an empty one.
    EXPECT_EQ(post(site, test::kUploadPath, "").status, 413);
    EXPECT_EQ(post(site, test::kHotfixPath, "").status, 200) << "a script is per path";
    EXPECT_EQ(post(site, test::kUploadPath, "").status, 500);
    // Once the path's script is used up, the default handling returns, and an empty batch list is
    // taken with 200.
    EXPECT_EQ(post(site, test::kUploadPath, gzip_bytes(R"({"batches":[]})")).status, 200);
}

}  // namespace
}  // namespace vc
