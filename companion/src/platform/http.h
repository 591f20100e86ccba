#pragma once
// A blocking HTTP client with TLS. The core builds requests and reads answers through this
// interface only; the backend (src/platform/<os>/) owns the transport library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/result.h"

namespace vc {

struct HttpHeader {
    std::string name;
    std::string value;
    // The value is a secret (a bearer token). The client never shows, logs or keeps any
    // header, so this only records the caller's intent; answers never set it.
    bool sensitive = false;
};

struct HttpRequest {
    std::string method = "POST";
    std::string url;  // http:// or https:// only
    // Sent in this order. The client adds Host, User-Agent, Accept and Content-Length itself
    // and adds nothing else: no Content-Type unless one is given here. A header given here
    // with the name of one the client adds replaces it.
    std::vector<HttpHeader> headers;
    std::string body;  // bytes, sent as they are; an empty body is sent as Content-Length 0
    // The whole exchange, connecting and reading the body included, must end within this
    // many seconds (at least 1); unset means the client's default limit.
    std::optional<std::uint32_t> timeout_seconds;
};

struct HttpResponse {
    std::uint16_t status = 0;
    // Every header of the final answer, in the order received, names as the server wrote
    // them; the status line and interim (1xx) answers are not included.
    std::vector<HttpHeader> headers;
    std::string body;  // whole: a body that did not arrive whole makes the request fail

    // The first header of that name (ASCII case ignored), or nullptr.
    HttpHeader const* header(std::string_view name) const {
        for (auto const& h : headers) {
            if (ascii_equal_ignoring_case(h.name, name)) return &h;
        }
        return nullptr;
    }
};

inline constexpr std::uint32_t kDefaultHttpTimeoutSeconds = 120;

// The longest answer body the client reads: the site answers with small JSON, so anything
// longer is refused as it arrives (or as soon as its Content-Length says so), and at most
// about this much memory is ever taken by an answer.
inline constexpr std::size_t kMaxAnswerBodyBytes = std::size_t{4} << 20;  // 4 MiB

struct HttpClientOptions {
    std::uint32_t default_timeout_seconds = kDefaultHttpTimeoutSeconds;
    // PEM certificates to trust instead of the public roots built into the program; only
    // tests and benchmarks set this, to reach a local HTTPS site. Either set is read once:
    // the built-in roots once per process, these once per client.
    std::string root_certificates_pem;
};

// One client serves one thread at a time (the engine's owner) and keeps its connections
// open between requests. Every request carries the User-Agent "VelmoraCompanion/<version>"
// and Accept "*/*"; HTTPS checks the certificate chain and the host name; redirects are
// not followed (a 3xx is an answer like any other), so a bearer token never travels to
// another host. Proxies named by the usual environment variables are used.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Blocks until the answer is read or the time limit passes. Any status is an answer, but
    // only a whole one: the failure is a transport failure (no connection, TLS refused, the
    // time limit passed, the body broke off or is longer than kMaxAnswerBodyBytes, a request
    // that could not be built) with the transport's text.
    virtual Result<HttpResponse> send(HttpRequest const& request) = 0;
};

// The failure is the reason the client cannot be built, as text.
Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions const& options = {});

}  // namespace vc
