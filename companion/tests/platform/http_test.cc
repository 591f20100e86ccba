// The HTTP client against the local test site, over real connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "build_info.h"
#include "platform/http.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc {
namespace {

using test::SiteAnswer;
using test::TestSite;
using ::testing::HasSubstr;
using ::testing::Not;

// A proxy that takes one CONNECT request, answers it with `reply` and closes the tunnel
// without ever reaching a site.
class TunnelRefusingProxy {
public:
    // Binds a loopback socket to port 0, which lets the kernel choose a free port; getsockname
    // then reads the chosen port back into the same address. Any failing step returns early, so
    // port_ stays 0 and no thread is started; the test treats port 0 as the proxy not running.
    explicit TunnelRefusingProxy(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        // Set only after socket, bind, listen and getsockname have all succeeded, so a non-zero
        // port means accept can be reached.
        port_ = ntohs(address.sin_port);
        // Started last, once the listener is ready. The thread captures this, so the destructor
        // must join it before the members go away.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listener ends an accept that no client ever satisfied, so the join does
    // not wait forever. The descriptor is closed only after the join, so serve never uses a closed
    // socket.
    ~TunnelRefusingProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    // 0 when construction failed.
    int port() const { return port_; }

private:
    // Serves exactly one connection. It reads until the blank line that ends the headers, or until
    // the peer closes or fails. It then sends reply_ whatever the request said, because the
    // request is never parsed. MSG_NOSIGNAL keeps a peer that has already gone from raising
    // SIGPIPE.
    void serve() {
        int const peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t const n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        (void)::send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(peer);
    }

    // Sent byte for byte. It may carry bytes after the proxy's own header block, which is how a
    // broken TLS peer is simulated.
    std::string reply_;
    // -1 until socket succeeds; the destructor closes it only when it is non-negative.
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Each test builds its own clients, so nothing from the connections or options of one test carries
// into the next.
class HttpClientTest : public ::testing::Test {
protected:
    // A proxy from the environment must not stand between the client and 127.0.0.1.
    test::EnvGuard no_proxy_{"no_proxy", "*"};
    // Both spellings are set, so whichever one the client reads says the same thing.
    test::EnvGuard no_proxy_upper_{"NO_PROXY", "*"};

    // A failed build records a non-fatal failure that carries the error and returns nullptr, so
    // callers follow it with ASSERT_TRUE(http). The ternary calls error() only when there is one.
    static std::unique_ptr<HttpClient> client(HttpClientOptions options = {}) {
        auto made = make_http_client(options);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        return made.ok() ? std::move(*made) : nullptr;
    }

    // The method is left at HttpRequest's default, which the first test shows arriving as POST.
    static HttpRequest post(std::string url, std::vector<HttpHeader> headers = {}, std::string body = {}) {
        HttpRequest r;
        r.url = std::move(url);
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    }
};

// keep_connections lets the site hold the connection open, so the final client-port comparison can
// show that the connection was reused.
TEST_F(HttpClientTest, SendsTheRequestAsGivenAndReadsTheWholeAnswer) {
    test::SiteOptions keep;
    keep.keep_connections = true;
    TestSite site(keep);
    ASSERT_TRUE(site.running()) << site.error();
    // The explicit length 6 (four letters, a NUL and a 0xff byte) keeps the bytes that a C-string
    // constructor would cut off at the NUL.
    SiteAnswer scripted = SiteAnswer::json(503, std::string("busy\0\xff", 6));
    // Retry-After appears twice with another header between the two, so collecting its values in
    // order checks that duplicates are neither merged nor reordered.
    scripted.headers = {{"Retry-After", "120"}, {"X-Note", "a b"}, {"Retry-After", "7"}};
    site.script(test::kUploadPath, scripted);
    auto http = client();
    ASSERT_TRUE(http);

    // The explicit length carries the embedded NUL and the high bytes into the body, checking that
    // the upload is sent as raw bytes.
    std::string const body("\x1f\x8b binary \0 bytes\xfe", 19);
    auto answer = http->send(post(site.base_url() + test::kUploadPath,
                                  {{"Authorization", "Bearer tok", true}, {"Content-Type", "application/json"}}, body));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, std::string("busy\0\xff", 6));
    // Repeated names keep their order, and nothing of the status line is a header.
    std::vector<std::string> retry_after;
    // A name containing "HTTP/" would mean the status line had been parsed as a header.
    for (auto const& h : answer->headers) {
        EXPECT_THAT(h.name, Not(HasSubstr("HTTP/")));
        if (h.name == "Retry-After") retry_after.push_back(h.value);
    }
    EXPECT_EQ(retry_after, (std::vector<std::string>{"120", "7"}));
    // The site sends X-Note, so finding it under "x-note" shows that the lookup ignores case; the
    // value keeps its inner space.
    ASSERT_TRUE(answer->header("x-note"));
    EXPECT_EQ(answer->header("x-note")->value, "a b");

    // A second request with no headers and no body, on the same client.
    auto second = http->send(post(site.base_url() + test::kHotfixPath));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, R"({"stored":true})");

    // Requests are listed in arrival order, so seen[0] is the upload and seen[1] is the hotfix
    // request.
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, test::kUploadPath);
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, "");
    // An empty body still declares Content-Length 0, and no Content-Type is added for it.
    EXPECT_EQ(seen[1].header("Content-Length"), "0");
    EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt) << "no form type made up by the client";
    for (auto const& r : seen) {
        EXPECT_EQ(r.header("User-Agent"), std::string("VelmoraCompanion/") + kVersion);
        EXPECT_EQ(r.header("Accept"), "*/*");
        EXPECT_EQ(r.header("Expect"), std::nullopt);
        EXPECT_EQ(r.header("Authorization").has_value(), &r == &seen[0]);
    }
    // The same client port means both requests travelled over one TCP connection.
    EXPECT_EQ(seen[0].client_port, seen[1].client_port) << "the connection is kept for the next request";
}

// The 302 carries a Location pointing at another path of the same site; exactly one recorded
// request shows that it was not followed.
TEST_F(HttpClientTest, RedirectsAreAnswersAndNotFollowed) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    SiteAnswer moved = SiteAnswer::json(302, "");
    moved.headers = {{"Location", site.base_url() + test::kRegisterPath}};
    site.script(test::kUploadPath, moved);
    auto http = client();
    ASSERT_TRUE(http);

    auto answer = http->send(post(site.base_url() + test::kUploadPath, {{"Authorization", "Bearer tok", true}}));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(HttpClientTest, TimeLimitsEndTheRequestAsATransportFailure) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    // Upload stalls for 5 s and hotfix for 1.5 s, against a client default of 1 s.
    site.script(test::kUploadPath, SiteAnswer::stall(std::chrono::seconds(5)));
    site.script(test::kHotfixPath, SiteAnswer::stall(std::chrono::milliseconds(1500)));
    HttpClientOptions quick;
    quick.default_timeout_seconds = 1;
    auto http = client(quick);
    ASSERT_TRUE(http);

    // The client's default limit.
    auto stalled = http->send(post(site.base_url() + test::kUploadPath));
    ASSERT_FALSE(stalled.ok());
    EXPECT_THAT(stalled.error(), HasSubstr("timed out"));

    // A request's own limit replaces the default: 3 s outlasts a 1.5 s stall.
    HttpRequest patient = post(site.base_url() + test::kHotfixPath);
    // This limit overrides the client's 1 s default for this request only.
    patient.timeout_seconds = 3;
    auto answer = http->send(patient);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 200);
}

// The status and headers arrived; the body then broke off, stalled or grew past the limit.
// A limit that did not hold would show as the time limit's text, not the limit's own.
TEST_F(HttpClientTest, AnAnswerWhoseBodyDoesNotArriveWholeIsATransportFailure) {
    // Expected text for both a body over the limit and a declared or endless flood.
    std::string const too_long = "the answer's body is longer than 4 MiB";
    struct Case {
        char const* what;
        SiteAnswer answer;
        // 10 s for cases that should end for another reason leaves them time to do so; only the
        // stall case uses 1 s.
        std::uint32_t seconds;
        std::string error;
    };
    Case const cases[] = {
        {"closed after 5 bytes", SiteAnswer::drop(5), 10, "transfer closed"},
        {"stalled after 5 bytes until the time limit", SiteAnswer::stall_in_body(5), 1, "timed out"},
        {"one byte over the limit", SiteAnswer::json(201, std::string(kMaxAnswerBodyBytes + 1, ' ')), 10, too_long},
        {"a declared 2 GiB body", SiteAnswer::flood(std::uint64_t{2} << 30), 10, too_long},
        {"a chunked body without end", SiteAnswer::flood(SiteAnswer::kEndless), 10, too_long},
    };
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    auto http = client();
    ASSERT_TRUE(http);
    // One site and one client serve every case; the upload path is scripted anew each time.
    for (auto const& c : cases) {
        site.script(test::kUploadPath, c.answer);
        HttpRequest request = post(site.base_url() + test::kUploadPath);
        request.timeout_seconds = c.seconds;
        auto answer = http->send(request);
        // The message is built only when the assertion fails, that is when the answer is ok, so
        // reading status there is valid.
        ASSERT_FALSE(answer.ok()) << c.what << ": answered " << answer->status;
        EXPECT_THAT(answer.error(), HasSubstr(c.error)) << c.what;
    }

    // The same client goes on working on a fresh connection, and the limit itself is allowed.
    site.script(test::kHotfixPath, SiteAnswer::json(200, std::string(kMaxAnswerBodyBytes, 'x')));
    auto next = http->send(post(site.base_url() + test::kHotfixPath));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body.size(), kMaxAnswerBodyBytes);
}

// The site is started and then destroyed only to get a port that was just in use and is now
// closed.
TEST_F(HttpClientTest, UnreachableSiteIsATransportFailure) {
    int port = 0;
    {
        TestSite gone;
        ASSERT_TRUE(gone.running()) << gone.error();
        port = gone.port();
    }
    auto http = client();
    ASSERT_TRUE(http);
    auto answer = http->send(post("http://127.0.0.1:" + std::to_string(port) + test::kUploadPath));
    ASSERT_FALSE(answer.ok());
    // "onnect" matches the connection error whether the word starts with a capital or not.
    EXPECT_THAT(answer.error(), HasSubstr("onnect"));
}

TEST_F(HttpClientTest, RequestsThatCannotBeBuiltAreRefusedUnsent) {
    TestSite site;
    ASSERT_TRUE(site.running()) << site.error();
    auto http = client();
    ASSERT_TRUE(http);
    std::string const url = site.base_url() + test::kUploadPath;
    struct Case {
        char const* what;
        HttpRequest request;
    };
    // Header values with CR, LF or NUL; names with a space, a colon or nothing; a method with a
    // space; and schemes other than HTTP(S). The ftp URL points at the site's own port, so any
    // attempt would show up in site.requests().
    Case const cases[] = {
        {"line break in a value", post(url, {{"Authorization", "Bearer secret\r\nX-Evil: 1", true}})},
        {"bare LF in a value", post(url, {{"Authorization", "Bearer secret\nX-Evil: 1", true}})},
        {"NUL in a value", post(url, {{"Authorization", std::string("Bearer secret\0x", 15), true}})},
        {"space in a name", post(url, {{"Bad Name", "v"}})},
        {"colon in a name", post(url, {{"X-A:b", "v"}})},
        {"empty name", post(url, {{"", "v"}})},
        {"method with a space",
         [&] {
             auto r = post(url);
             r.method = "PO ST";
             return r;
         }()},
        {"file URL", post("file:///etc/hostname")},
        {"ftp URL", post("ftp://127.0.0.1:" + std::to_string(site.port()) + "/")},
    };
    // Each failure must leave the header value out of its message, so "secret" never appears in an
    // error.
    for (auto const& c : cases) {
        auto answer = http->send(c.request);
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_THAT(answer.error(), Not(HasSubstr("secret"))) << c.what;
    }
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(HttpClientTest, HttpsChecksTheCertificateAndTheHostName) {
    struct Case {
        char const* what;
        char const* certificate_name;
        bool trust_site_certificate;
        bool reaches_site;
    };
    // Only an explicitly given root that matches the host reaches the site; both the wrong host
    // and the missing trust must stop before any request is sent.
    Case const cases[] = {
        {"self-signed, only the built-in roots trusted", "127.0.0.1", false, false},
        {"trusted, made out to this host", "127.0.0.1", true, true},
        // A second client on the built-in roots, which every client of the process shares.
        {"self-signed for another host, only the built-in roots trusted", "other.invalid", false, false},
        {"trusted, made out to another host", "other.invalid", true, false},
    };
    // Each case gets its own site with a certificate issued for the given name.
    for (auto const& c : cases) {
        test::SiteOptions https;
        https.https = true;
        https.certificate_name = c.certificate_name;
        TestSite site(https);
        ASSERT_TRUE(site.running()) << c.what << ": " << site.error();
        // Even a machine store that trusts the certificate changes nothing.
        test::TempDir dir;
        test::write_file(dir / "site.pem", site.certificate_pem());
        // SSL_CERT_FILE and SSL_CERT_DIR are the usual OpenSSL default-store variables. Pointing
        // them at the site's certificate checks that the client does not take trust from them.
        test::EnvGuard cert_file("SSL_CERT_FILE", (dir / "site.pem").string());
        test::EnvGuard cert_dir("SSL_CERT_DIR", dir.path().string());

        HttpClientOptions options;
        // Trust comes only through options, as the site's own PEM.
        if (c.trust_site_certificate) options.root_certificates_pem = site.certificate_pem();
        auto http = client(options);
        ASSERT_TRUE(http);
        auto answer = http->send(
            post(site.base_url() + test::kUploadPath, {{"Authorization", "Bearer never-leaks", true}}, "{}"));
        auto seen = site.requests();
        if (c.reaches_site) {
            ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
            ASSERT_EQ(seen.size(), 1u) << c.what;
            EXPECT_EQ(seen[0].header("Authorization"), "Bearer never-leaks") << c.what;
            // The site closes each connection: the next request checks the chain anew.
            auto again = http->send(post(site.base_url() + test::kHotfixPath));
            ASSERT_TRUE(again.ok()) << c.what << ": " << again.error();
            EXPECT_EQ(site.requests().size(), 2u) << c.what;
            EXPECT_NE(site.requests()[1].client_port, seen[0].client_port) << c.what;
        } else {
            ASSERT_FALSE(answer.ok()) << c.what;
            EXPECT_THAT(answer.error(), Not(HasSubstr("never-leaks"))) << c.what;
            // An empty site log proves that the refusal happened during the handshake, before any
            // header was written.
            EXPECT_TRUE(seen.empty()) << c.what << ": no request, so no token, reached the site";
        }
    }
}

// The first text has no PEM markers; the second has certificate markers around content that is
// still refused. Both must fail when the client is made, not later when a request is sent.
TEST_F(HttpClientTest, RootCertificatesThatCannotBeReadRefuseTheClient) {
    char const* const texts[] = {
        "not PEM at all",
        "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n",
    };
    for (char const* text : texts) {
        HttpClientOptions options;
        options.root_certificates_pem = text;
        auto made = make_http_client(options);
        ASSERT_FALSE(made.ok()) << text;
        EXPECT_EQ(made.error(), "the given TLS root certificates could not be read");
    }
}

// The proxy's own answer to CONNECT is not the site's answer: a tunnel that fails after it
// is a transport failure, never the proxy's status standing in for the site's.
TEST_F(HttpClientTest, AProxyTunnelThatFailsIsATransportFailure) {
    struct Case {
        char const* what;
        char const* reply;
    };
    Case const cases[] = {
        {"tunnel opened, then no TLS", "HTTP/1.1 200 Connection established\r\n\r\nnot a TLS server\r\n"},
        {"tunnel refused", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"},
    };
    for (auto const& c : cases) {
        // A fresh proxy per case, since each proxy serves one connection only.
        TunnelRefusingProxy proxy(c.reply);
        ASSERT_NE(proxy.port(), 0) << c.what;
        std::string const via = "http://127.0.0.1:" + std::to_string(proxy.port());
        test::EnvGuard https_proxy("https_proxy", via);
        test::EnvGuard https_proxy_upper("HTTPS_PROXY", via);
        // Clearing both no_proxy spellings undoes the fixture's "*" inside the loop, so the https
        // request goes through the proxy.
        test::EnvGuard no_proxy("no_proxy", std::nullopt);
        test::EnvGuard no_proxy_upper("NO_PROXY", std::nullopt);
        HttpClientOptions options;
        // 2 s bounds the wait if the client hangs on the proxy's reply.
        options.default_timeout_seconds = 2;
        auto http = client(options);
        ASSERT_TRUE(http);
        // The proxy answers on its own and never connects anywhere, so the target address is never
        // contacted.
        auto answer = http->send(post("https://127.0.0.1:9/api/addon/upload", {{"Authorization", "Bearer tok", true}}));
        EXPECT_FALSE(answer.ok()) << c.what << ": answered " << (answer.ok() ? answer->status : 0);
    }
}

}  // namespace
}  // namespace vc
