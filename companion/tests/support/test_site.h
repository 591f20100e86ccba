#pragma once
// A local stand-in for the site, reached over a real connection: it listens on 127.0.0.1 on
// a free port, answers the three endpoints from a script the test gives it (or with the
// defaults below when the script is empty), and records every request it receives.
//
// Defaults, when no answer is scripted for the path:
//   POST /api/addon/register  201 {"install":"install-N","token":"token-N"}, N counting up
//   POST /api/addon/upload    200 {"skipped":[ids it had before],"stored":[ids new to it]}
//                             from the "id" strings of the body's "batches" (gunzipped when
//                             Content-Encoding is gzip); a body that is not JSON gets 400
//   POST /api/addon/hotfix    200 {"stored":true}
// Any other path answers 404. The server runs on its own threads; every accessor locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace vc::test {

inline constexpr char kRegisterPath[] = "/api/addon/register";
inline constexpr char kUploadPath[] = "/api/addon/upload";
inline constexpr char kHotfixPath[] = "/api/addon/hotfix";

struct SiteAnswer {
    int status = 200;
    // Sent in this order, after the server's own; a name may repeat (two Retry-After).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    // Stall: hold the answer back this long before sending anything (make it longer than
    // the client's limit). A stalled answer is cut short when the site stops.
    std::chrono::milliseconds delay{0};
    // Drop: send the status, the headers (with the full Content-Length) and only this many
    // bytes of the body, then close the connection.
    std::optional<std::size_t> drop_after;
    // Stall in the body: send the status, the headers (with the full Content-Length) and only
    // this many bytes of the body, then hold the connection until the site stops.
    std::optional<std::size_t> stall_after;
    // Flood: in place of `body`, this many filler bytes made as they go out, under that
    // Content-Length, or a chunked body without end for kEndless; it ends when the client
    // goes away or the site stops.
    std::optional<std::uint64_t> flood_bytes;
    static constexpr std::uint64_t kEndless = UINT64_MAX;

    static SiteAnswer json(int status, std::string body) {
        SiteAnswer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static SiteAnswer stall(std::chrono::milliseconds delay);
    static SiteAnswer drop(std::size_t after = 0);
    static SiteAnswer stall_in_body(std::size_t after);
    static SiteAnswer flood(std::uint64_t bytes);
};

struct SiteRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as named by the client
    std::string body;                                          // the bytes as received
    std::optional<std::string> unzipped;                       // the body gunzipped, when Content-Encoding is gzip
                                                               // and the body is one valid gzip member
    int client_port = 0;                                       // the client's end of the connection: two requests
                                                               // with the same port came on one connection
    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON (the unzipped body when there is one), or discarded when not JSON.
    Json json() const;
};

struct SiteOptions {
    bool https = false;
    // The name the HTTPS site's self-signed certificate is made out to (an IP address or a
    // DNS name); a name other than 127.0.0.1 makes a certificate for the wrong host.
    std::string certificate_name = "127.0.0.1";
    // Answer 401 to upload and hotfix requests whose Authorization is not "Bearer " and a
    // token this site issued (scripted answers still come first).
    bool require_token = false;
    // Keep a connection open for the client's next request, as a real site does. Off by
    // default: an idle kept connection holds up the site's end for seconds unless the
    // client was destroyed first.
    bool keep_connections = false;
};

class TestSite {
public:
    explicit TestSite(SiteOptions options = {});
    ~TestSite();
    TestSite(TestSite const&) = delete;
    TestSite& operator=(TestSite const&) = delete;

    // False when the server could not be set up; error() says why.
    bool running() const;
    std::string const& error() const;

    // "http://127.0.0.1:PORT" (https:// for the HTTPS site), no trailing slash.
    std::string base_url() const;
    int port() const;
    // The HTTPS site's certificate as PEM, for a client told to trust it; empty for HTTP.
    std::string const& certificate_pem() const;

    // Queues an answer for the next request to `path`; answers go out in the order given.
    void script(std::string const& path, SiteAnswer answer);

    std::vector<SiteRequest> requests() const;
    std::vector<SiteRequest> requests_to(std::string_view path) const;
    // Waits until `count` requests to `path` have come in (true), or `limit` has passed
    // (false). A stalled request counts once it came, while its answer is still held back.
    bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const;
    // Every batch the default upload answer stored, by id.
    std::map<std::string, Json> stored_batches() const;
    // Every token the default register answer gave out, oldest first.
    std::vector<std::string> issued_tokens() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The bytes of one complete gzip member, or nullopt when `bytes` is not exactly that.
std::optional<std::string> gunzip(std::string_view bytes);

}  // namespace vc::test
