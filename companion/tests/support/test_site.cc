/*
 * Runs a local HTTP or HTTPS server on its own thread and answers each request from a per-path
 * queue of scripted answers, falling back to default answers that issue tokens and store upload
 * batches by id. Every request is recorded under one mutex before its answer is chosen. A scripted
 * answer can delay, cut off, hold or flood the response. Gzip request bodies reach the handler raw
 * because a pre-routing hook renames Content-Encoding, and record() restores the name and gunzips
 * the body. The constructor starts the server and the destructor stops it: stop() raises
 * `stopping` and wakes every held handler and provider before joining the thread.
 */
#include "support/test_site.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "common/ascii.h"
#include "common/json.h"

namespace vc::test {
namespace {

// The server library inflates gzip request bodies by itself; renaming the header before it
// reads the body keeps the raw bytes, and the handler puts the real name back.
constexpr char kHiddenEncoding[] = "X-Test-Site-Content-Encoding";

// Names the server library adds to a request for its handlers; never sent by a client.
bool is_library_header(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Has one overload per OpenSSL type, so a single deleter type serves every OpenSslPtr.
struct OpenSslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Owns the key and certificate that the SSLServer is built from; `pem` is the same certificate as
// text, returned by certificate_pem().
struct Certificate {
    OpenSslPtr<EVP_PKEY> key;
    OpenSslPtr<X509> cert;
    std::string pem;
};

bool is_ip_address(std::string const& name) {
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

// A self-signed P-256 certificate for `name`, valid from an hour ago for a day.
std::optional<Certificate> make_certificate(std::string const& name) {
    Certificate c;
    c.key.reset(EVP_EC_gen("P-256"));
    c.cert.reset(X509_new());
    if (!c.key || !c.cert) return std::nullopt;
    X509* x = c.cert.get();
    // The version field counts from zero, so 2 means X.509 v3, which the subject-alt-name
    // extension needs.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, c.key.get());
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(name.c_str()), -1,
                               -1, 0);
    // Issuer equals subject and the key signs its own certificate, making it self-signed.
    X509_set_issuer_name(x, subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    std::string san = (is_ip_address(name) ? "IP:" : "DNS:") + name;
    OpenSslPtr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str()));
    if (!ext || !X509_add_ext(x, ext.get(), -1)) return std::nullopt;
    if (!X509_sign(x, c.key.get(), EVP_sha256())) return std::nullopt;
    OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), x)) return std::nullopt;
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
    long size = BIO_get_mem_data(bio.get(), &data);
    c.pem.assign(data, static_cast<std::size_t>(size));
    return c;
}

// Builds compact JSON array text, e.g. {"a","b"} becomes ["a","b"].
std::string id_list(std::vector<std::string> const& ids) {
    Json list = Json::array();
    for (auto const& id : ids) list.push_back(id);
    return compact_json(list);
}

}  // namespace

SiteAnswer SiteAnswer::stall(std::chrono::milliseconds delay) {
    // Gives a harmless body in case the delay runs out before the site stops.
    SiteAnswer a = json(200, R"({"stored":[]})");
    a.delay = delay;
    return a;
}

SiteAnswer SiteAnswer::drop(std::size_t after) {
    // The padding provides body bytes to cut inside; with the default `after` of 0 no body byte is
    // sent.
    SiteAnswer a = json(200, R"({"stored":[],"skipped":[],"padding":"................................"})");
    a.drop_after = after;
    return a;
}

SiteAnswer SiteAnswer::stall_in_body(std::size_t after) {
    SiteAnswer a = drop();
    // Clears drop_after because cut_short chooses dropping over holding whenever drop_after is
    // set.
    a.drop_after.reset();
    a.stall_after = after;
    return a;
}

SiteAnswer SiteAnswer::flood(std::uint64_t bytes) {
    // The body stays empty; a set flood_bytes makes handle() take the flood path.
    SiteAnswer a = json(200, "");
    a.flood_bytes = bytes;
    return a;
}

std::optional<std::string> SiteRequest::header(std::string_view name) const {
    // Scans in recorded order, so the first matching header wins.
    for (auto const& [n, v] : headers) {
        if (ascii_equal_ignoring_case(n, name)) return v;
    }
    return std::nullopt;
}

Json SiteRequest::json() const {
    // The unzipped body wins when present; when the gzip label came with bytes that are not valid
    // gzip, unzipped is empty and the raw body is parsed.
    return Json::parse(unzipped ? *unzipped : body, nullptr, false);
}

std::optional<std::string> gunzip(std::string_view bytes) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;  // 16+: gzip only
    std::string out;
    char buffer[1 << 16];
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
    int status = Z_OK;
    // Inflates in 64 KiB rounds and appends what each round produced; a truncated stream stops the
    // loop with a status other than Z_OK.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<unsigned char*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Rejects a member that did not finish, trailing bytes after the member, and input longer than
    // the single uInt-sized feed could hold.
    bool const whole = status == Z_STREAM_END && z.avail_in == 0 && bytes.size() <= UINT_MAX;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

struct TestSite::Impl {
    SiteOptions options;
    std::optional<Certificate> certificate;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::string error;

    // Guards stopping, script, requests, stored and tokens.
    mutable std::mutex mutex;
    std::condition_variable wake;             // stalled handlers wait on it
    mutable std::condition_variable arrived;  // notified at every request
    bool stopping = false;
    // The transparent comparator lets lookups use keys other than std::string.
    std::map<std::string, std::deque<SiteAnswer>, std::less<>> script;
    std::vector<SiteRequest> requests;
    std::map<std::string, Json> stored;
    std::vector<std::string> tokens;

    SiteRequest record(httplib::Request const& req) {
        // Keeps the client's port so tests can tell whether two requests shared one connection.
        SiteRequest r{req.method, req.path, {}, req.body, std::nullopt, req.remote_port};
        for (auto const& [name, value] : req.headers) {
            if (is_library_header(name)) continue;
            if (name == kHiddenEncoding) {
                r.headers.emplace_back("Content-Encoding", value);
                if (ascii_equal_ignoring_case(value, "gzip")) r.unzipped = gunzip(req.body);
            } else {
                r.headers.emplace_back(name, value);
            }
        }
        return r;
    }

    // Under the lock: the scripted answer or the default for this request.
    SiteAnswer next_answer(SiteRequest const& r) {
        // Scripted answers come before every default check, including the 404, 405 and 401
        // answers.
        if (auto it = script.find(r.path); it != script.end() && !it->second.empty()) {
            SiteAnswer a = std::move(it->second.front());
            it->second.pop_front();
            return a;
        }
        bool const endpoint = r.path == kRegisterPath || r.path == kUploadPath || r.path == kHotfixPath;
        if (!endpoint) return SiteAnswer::json(404, R"({"error":"not found"})");
        if (r.method != "POST") return SiteAnswer::json(405, R"({"error":"POST only"})");
        if (r.path == kRegisterPath) {
            // Numbering follows the count of tokens issued so far: the first registration gets
            // install-1 and token-1.
            std::string n = std::to_string(tokens.size() + 1);
            tokens.push_back("token-" + n);
            return SiteAnswer::json(201, R"({"install":"install-)" + n + R"(","token":"token-)" + n + R"("})");
        }
        if (options.require_token) {
            auto auth = r.header("Authorization").value_or("");
            bool known = false;
            // A missing Authorization becomes "", which matches no token and gets 401; "Bearer
            // token-2" passes once two tokens exist.
            for (auto const& t : tokens) known = known || auth == "Bearer " + t;
            if (!known) return SiteAnswer::json(401, R"({"error":"unknown token"})");
        }
        if (r.path == kHotfixPath) return SiteAnswer::json(200, R"({"stored":true})");
        return store_batches(r);
    }

    SiteAnswer store_batches(SiteRequest const& r) {
        Json body = r.json();
        // Invalid JSON parses to a discarded value, which is not an object, so it also gets 400.
        if (!body.is_object() || !body.contains("batches") || !body["batches"].is_array()) {
            return SiteAnswer::json(400, R"({"error":"not an upload body"})");
        }
        std::vector<std::string> fresh, known;
        for (auto const& batch : body["batches"]) {
            if (!batch.is_object() || !batch.contains("id") || !batch["id"].is_string()) continue;
            std::string id = batch["id"].get<std::string>();
            // emplace never overwrites, so the first copy of an id is kept; a repeat in the same
            // body is reported as skipped.
            if (stored.emplace(id, batch).second) {
                fresh.push_back(id);
            } else {
                known.push_back(id);
            }
        }
        // With "a" stored earlier and a body with ids a and b, this gives
        // {"skipped":["a"],"stored":["b"]}.
        return SiteAnswer::json(200, R"({"skipped":)" + id_list(known) + R"(,"stored":)" + id_list(fresh) + "}");
    }

    void handle(httplib::Request const& req, httplib::Response& res) {
        SiteRequest r = record(req);
        SiteAnswer a;
        {
            std::unique_lock lock(mutex);
            // Recording before choosing and delaying the answer lets wait_for_requests count a
            // stalled request.
            requests.push_back(r);
            arrived.notify_all();
            a = next_answer(r);
            if (a.delay.count() > 0) {
                // wait_for releases the lock while waiting, so other requests and accessors keep
                // running; on stop the handler returns without setting an answer.
                wake.wait_for(lock, a.delay, [&] { return stopping; });
                if (stopping) return;
            }
        }
        res.status = a.status;
        for (auto const& [name, value] : a.headers) res.headers.emplace(name, value);
        // Flood takes precedence over cutting short, which takes precedence over a plain body.
        if (a.flood_bytes) {
            flood(res, a);
        } else if (a.drop_after || a.stall_after) {
            cut_short(res, a);
        } else {
            res.set_content(a.body, a.content_type.c_str());
        }
    }

    bool is_stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // A provider that gives up makes the server close the connection.
    void cut_short(httplib::Response& res, SiteAnswer& a) {
        // The body moves into a shared_ptr because the provider lambda outlives this call.
        auto body = std::make_shared<std::string>(std::move(a.body));
        // drop(10) on a 90-byte body announces 90 bytes, writes 10 at offset 0, then the call at
        // offset 10 returns false.
        std::size_t const keep = std::min(a.drop_after ? *a.drop_after : *a.stall_after, body->size());
        // Set only for stall_in_body, which waits for stop instead of giving up at once.
        bool const hold = !a.drop_after;
        res.set_content_provider(body->size(), a.content_type,
                                 [this, body, keep, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < keep) {
                                         sink.write(body->data() + offset, keep - offset);
                                         return true;
                                     }
                                     if (hold) {
                                         std::unique_lock lock(mutex);
                                         wake.wait(lock, [&] { return stopping; });
                                     }
                                     return false;
                                 });
    }

    void flood(httplib::Response& res, SiteAnswer const& a) {
        // A single 64 KiB block of spaces is shared by every call of the provider.
        auto filler = std::make_shared<std::string>(std::size_t{64} << 10, ' ');
        if (*a.flood_bytes == SiteAnswer::kEndless) {
            res.set_chunked_content_provider(a.content_type, [this, filler](std::size_t, httplib::DataSink& sink) {
                return !is_stopping() && sink.write(filler->data(), filler->size());
            });
            return;
        }
        // Each call writes at most one block, so 100000 bytes go out as 65536 and then 34464;
        // stopping or a failed write ends it early.
        res.set_content_provider(static_cast<std::size_t>(*a.flood_bytes), a.content_type,
                                 [this, filler](std::size_t, std::size_t left, httplib::DataSink& sink) {
                                     return !is_stopping() &&
                                            sink.write(filler->data(), std::min(left, filler->size()));
                                 });
    }

    // Every failure sets `error` and returns before the thread starts, so running() reports false.
    void start() {
        if (options.https) {
            certificate = make_certificate(options.certificate_name);
            if (!certificate) {
                error = "could not make the test certificate";
                return;
            }
            server = std::make_unique<httplib::SSLServer>(certificate->cert.get(), certificate->key.get());
        } else {
            server = std::make_unique<httplib::Server>();
        }
        if (!server->is_valid()) {
            error = "the server could not be set up";
            return;
        }
        // Headers and body go out in separate writes; without this a kept connection waits
        // for the client's delayed acknowledgement before each body.
        server->set_tcp_nodelay(true);
        // One request per connection; the server closes the connection after each answer.
        if (!options.keep_connections) server->set_keep_alive_max_count(1);
        server->set_pre_routing_handler([](httplib::Request const& req, httplib::Response&) {
            // The request object is not const where the library made it; see kHiddenEncoding.
            auto& headers = const_cast<httplib::Request&>(req).headers;
            if (auto it = headers.find("Content-Encoding"); it != headers.end()) {
                std::string value = it->second;
                headers.erase(it);
                headers.emplace(kHiddenEncoding, value);
            }
            // Unhandled lets routing continue to the normal handlers after the rename.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto handler = [this](httplib::Request const& req, httplib::Response& res) { handle(req, res); };
        char const* any = R"(/.*)";
        // One regex route per method sends every path to handle(), where the 404 and 405 answers
        // are decided.
        server->Get(any, handler).Post(any, handler).Put(any, handler).Patch(any, handler).Delete(any, handler);
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            error = "could not listen on 127.0.0.1";
            return;
        }
        // The socket already listens, so requests made before the loop runs just wait; but
        // the library's stop() does nothing until the loop runs, so wait for that.
        thread = std::thread([this] { server->listen_after_bind(); });
        // Waits at most about five seconds; the thread may still be starting when this gives up.
        for (int i = 0; i < 5000 && !server->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock so the wait predicates of held handlers and providers see it.
            stopping = true;
        }
        // Woken before join: held handlers and providers would otherwise keep the server thread
        // from finishing.
        wake.notify_all();
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
};

TestSite::TestSite(SiteOptions options) : impl_(std::make_unique<Impl>()) {
    // Options are set before start() because start reads them.
    impl_->options = std::move(options);
    impl_->start();
}

TestSite::~TestSite() {
    impl_->stop();
}

bool TestSite::running() const {
    // True only when start() got as far as launching the listen thread.
    return impl_->thread.joinable();
}
std::string const& TestSite::error() const {
    return impl_->error;
}
int TestSite::port() const {
    return impl_->port;
}

std::string TestSite::base_url() const {
    return std::string(impl_->options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string const& TestSite::certificate_pem() const {
    // A static empty string keeps the returned reference valid for the HTTP site.
    static std::string const none;
    return impl_->certificate ? impl_->certificate->pem : none;
}

void TestSite::script(std::string const& path, SiteAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    // Keyed by the exact path, which must match a request's path with no query string, to be used.
    impl_->script[path].push_back(std::move(answer));
}

std::vector<SiteRequest> TestSite::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so it is a snapshot that later requests do not change.
    return impl_->requests;
}

std::vector<SiteRequest> TestSite::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<SiteRequest> out;
    for (auto const& r : impl_->requests) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

bool TestSite::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Checks the predicate first, so it returns true at once when enough requests came already,
    // and rechecks on each notification of `arrived`.
    return impl_->arrived.wait_for(lock, limit, [&] {
        auto const to_path = [&](SiteRequest const& r) { return r.path == path; };
        return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), to_path)) >=
               count;
    });
}

std::map<std::string, Json> TestSite::stored_batches() const {
    std::lock_guard lock(impl_->mutex);
    // Copied under the lock, like requests().
    return impl_->stored;
}

std::vector<std::string> TestSite::issued_tokens() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens;
}

}  // namespace vc::test
