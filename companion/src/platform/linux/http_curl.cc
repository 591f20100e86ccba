// The HTTP client on libcurl: one easy handle per client, reset before every request so
// that no option leaks from one request into the next while its connection cache (and so
// the open connections) survives. The trusted roots are read into an OpenSSL certificate
// store once and handed to every new TLS connection, instead of curl parsing the PEM text
// again for each one.

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "build_info.h"
#include "common/ascii.h"
#include "platform/http.h"
#include "platform/linux/root_certs.h"

namespace vc {
namespace {

constexpr char kUserAgentPrefix[] = "VelmoraCompanion/";

Result<void> init_curl_once() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return failure(std::string("curl_global_init: ") + curl_easy_strerror(code));
    return success();
}

struct OpenSslFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(STACK_OF(X509_INFO) * p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); }
};
using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree>;

// A store of every certificate in `pem`, with the verification flags curl itself sets on
// the stores it builds; nullptr when the text holds no certificate.
StorePtr read_store_from(std::string_view pem) {
    if (pem.size() > INT_MAX) return nullptr;
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    std::unique_ptr<STACK_OF(X509_INFO), OpenSslFree> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    StorePtr store(X509_STORE_new());
    if (!infos || !store) return nullptr;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509;
        if (!certificate) continue;
        if (!X509_STORE_add_cert(store.get(), certificate)) return nullptr;
        ++added;
    }
    if (added == 0) return nullptr;
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The same, leaving no error of the reading in the thread's OpenSSL error queue, where
// curl would later take it for the cause of a failed connection.
StorePtr read_store(std::string_view pem) {
    StorePtr store = read_store_from(pem);
    ERR_clear_error();
    return store;
}

// The store for a client: the built-in roots, read on first use and shared by every client
// of the process, or the client's own certificates.
Result<StorePtr> trust_store(HttpClientOptions const& options) {
    if (!options.root_certificates_pem.empty()) {
        StorePtr own = read_store(options.root_certificates_pem);
        if (!own) return failure("the given TLS root certificates could not be read");
        return own;
    }
    static StorePtr const builtin = read_store(builtin_root_certificates());
    if (!builtin || !X509_STORE_up_ref(builtin.get())) {
        return failure("the built-in TLS root certificates could not be read");
    }
    return StorePtr(builtin.get());
}

// curl calls this for every new TLS connection, after it set up the context's own (empty)
// store: the client's store replaces it, shared, not copied.
CURLcode use_store(CURL*, void* ssl_context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

bool is_token_char(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// A line break or NUL in a value would let the text end the header and start another.
bool is_safe_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// What one transfer collects. curl hands over every header line of every answer it reads
// (interim 1xx answers, then the final one, then any trailers); only the final answer's
// header block is kept.
struct Exchange {
    HttpResponse response;
    bool headers_done = false;  // the blank line after a final (non-1xx) status was seen
    bool too_long = false;      // the body went past kMaxAnswerBodyBytes
};

void start_answer(Exchange& x, std::string_view status_line) {
    x.response.headers.clear();
    x.response.status = 0;
    x.headers_done = false;
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    auto code = status_line.substr(space + 1, 3);
    if (code.size() != 3) return;
    unsigned value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    x.response.status = static_cast<std::uint16_t>(value);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    size_t const n = size * count;
    auto& x = *static_cast<Exchange*>(user);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        start_answer(x, line);
    } else if (x.headers_done) {
        // A trailer after the body: not part of the answer's header block.
    } else if (line.empty()) {
        x.headers_done = x.response.status >= 200;
    } else if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded line continues the previous header's value.
        if (!x.response.headers.empty()) {
            auto& value = x.response.headers.back().value;
            auto more = trim_ows(line);
            if (!value.empty() && !more.empty()) value += ' ';
            value += more;
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        x.response.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    size_t const n = size * count;
    auto& x = *static_cast<Exchange*>(user);
    if (n > kMaxAnswerBodyBytes - x.response.body.size()) {
        x.too_long = true;
        return 0;  // fewer bytes than given ends the transfer
    }
    x.response.body.append(data, n);
    return n;
}

std::string const& too_long_text() {
    static std::string const text =
        "the answer's body is longer than " + std::to_string(kMaxAnswerBodyBytes >> 20) + " MiB";
    return text;
}

class CurlHeaders {
public:
    CurlHeaders() = default;
    CurlHeaders(CurlHeaders const&) = delete;
    CurlHeaders& operator=(CurlHeaders const&) = delete;
    ~CurlHeaders() { curl_slist_free_all(list_); }

    bool add(std::string const& line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (!grown) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

bool has_header(HttpRequest const& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](HttpHeader const& h) { return ascii_equal_ignoring_case(h.name, name); });
}

class CurlClient final : public HttpClient {
public:
    CurlClient(CURL* handle, HttpClientOptions const& options, StorePtr store)
        : handle_(handle),
          default_timeout_seconds_(options.default_timeout_seconds),
          store_(std::move(store)),
          user_agent_(std::string(kUserAgentPrefix) + kVersion) {}
    ~CurlClient() override { curl_easy_cleanup(handle_); }
    CurlClient(CurlClient const&) = delete;
    CurlClient& operator=(CurlClient const&) = delete;

    // Sets the trust anchors on the (freshly reset) handle; fails when this libcurl's TLS
    // library does not take a store from the program.
    CURLcode set_trust() {
        // Unset the compiled-in bundle and folder so that only the client's store is trusted;
        // should the store never reach a connection, that connection trusts nothing.
        curl_easy_setopt(handle_, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(handle_, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, store_.get());
        return curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, use_store);
    }

    Result<HttpResponse> send(HttpRequest const& request) override {
        if (!is_token(request.method)) return failure("invalid HTTP method");
        CurlHeaders headers;
        for (auto const& h : request.headers) {
            // The value is never quoted back: it may be the token.
            if (!is_token(h.name)) return failure("invalid HTTP header name");
            if (!is_safe_value(h.value)) return failure("a line break in the HTTP header " + h.name);
            // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
            if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
                return failure("out of memory");
            }
        }
        bool const has_body = request.method != "GET" && request.method != "HEAD";
        // curl would otherwise add a form Content-Type and an Expect: 100-continue pause.
        if (has_body && !has_header(request, "Content-Type") && !headers.add("Content-Type:")) {
            return failure("out of memory");
        }
        if (!has_header(request, "Expect") && !headers.add("Expect:")) return failure("out of memory");

        curl_easy_reset(handle_);
        if (set_trust() != CURLE_OK) return failure("the TLS root certificates could not be set");
        char error_text[CURL_ERROR_SIZE] = {};
        Exchange exchange;
        // A limit of 0 would mean none at all to curl.
        long const seconds = std::max<long>(1, request.timeout_seconds.value_or(default_timeout_seconds_));

        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, seconds);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
        // A proxy's answer to CONNECT is not the site's: kept out of the header block, a
        // tunnel that fails after it stays a transport failure.
        curl_easy_setopt(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &exchange);
        // Refuses a declared length past the limit before any of the body is read; a HEAD
        // answer's length describes a body that never comes.
        if (request.method != "HEAD") {
            curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBodyBytes));
        }
        if (request.method == "GET") {
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body.data());
            if (request.method != "POST") curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        CURLcode const code = curl_easy_perform(handle_);
        // The options point into this frame's buffers; drop them before returning.
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
        if (exchange.too_long || code == CURLE_FILESIZE_EXCEEDED) return failure(too_long_text());
        if (code != CURLE_OK) {
            // Before the headers or in the body alike: an answer that did not arrive whole.
            return failure(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
        }
        return std::move(exchange.response);
    }

private:
    CURL* handle_;
    std::uint32_t default_timeout_seconds_;
    StorePtr store_;
    std::string user_agent_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions const& options) {
    if (auto init = init_curl_once(); !init) return init.failure();
    auto store = trust_store(options);
    if (!store) return store.failure();
    CURL* handle = curl_easy_init();
    if (!handle) return failure("curl_easy_init failed");
    auto client = std::make_unique<CurlClient>(handle, options, std::move(*store));
    if (client->set_trust() != CURLE_OK) {
        return failure("this libcurl cannot take TLS root certificates from the program");
    }
    return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace vc
