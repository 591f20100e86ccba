#pragma once
// Reading the site's answers, the bearer token, and registration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http.h"

namespace vc {

struct Config;

// One answer of the site.
struct Answer {
    std::optional<std::uint64_t> retry_after;  // seconds, from the first Retry-After header
    std::uint16_t status = 0;
    std::string text;  // the body as UTF-8, invalid sequences as U+FFFD; empty when unreadable
};

// The answer, or the transport failure unchanged.
Result<Answer> read_answer(Result<HttpResponse> const& sent);

// The Authorization header for the upload and item-cache endpoints: "Bearer " and the token,
// marked sensitive.
HttpHeader bearer_header(std::string_view token);

// Registers with the site for a token; on success sets token and install in `config` and
// saves nothing. The failure text is shown by callers.
Result<void> fetch_registration(Config& config, HttpClient& http);

// fetch_registration, then config.json saved from `config` (a failed save is ignored).
Result<void> register_with_site(Config& config, HttpClient& http);

}  // namespace vc
