#pragma once
// Reading the site's answers, the bearer token, and registration.

#include <cstddef>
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

// What the status of an upload or item-cache answer says: taken (200, 201), refused for good
// (400, 413, 422), the site busy (429, 500 to 599), or anything else.
enum class AnswerClass { taken, refused, busy, other };
AnswerClass classify_status(std::uint16_t status);

// The answer, or the transport failure unchanged.
Result<Answer> read_answer(Result<HttpResponse> const& sent);

// The Authorization header for the upload and item-cache endpoints: "Bearer " and the token,
// marked sensitive.
HttpHeader bearer_header(std::string_view token);

// The most bytes a token or an install id from the site may have.
inline constexpr std::size_t kCredentialLimit = 512;

// True for what can stand as a token or an install id: 1 to kCredentialLimit visible ASCII
// bytes (0x21 to 0x7E), so that it fits in a header line and keeps config.json small.
bool usable_credential(std::string_view text);

// Registers with the site for a token; on success sets token and install in `config` and
// saves nothing. An answer whose token, or install id when it is a string, is not a
// usable_credential is a failure that changes nothing. The failure text is shown by callers.
Result<void> fetch_registration(Config& config, HttpClient& http);

}  // namespace vc
