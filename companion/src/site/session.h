#pragma once
// The token side of talking to the site, for one sending run or one item-cache pass: every
// request carries the bearer token; with no token held the session registers first, and a
// 401 makes it drop the token, register once more and send the request again. A second 401
// in the same session ends it.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/http.h"
#include "site/answers.h"

namespace vc {

struct Config;
struct Engine;

// The start of the failure text when registering fails, before the registration's own text.
inline constexpr char kRegisterFailed[] = "Couldn't register with the site: ";
// The batch upload's start of it when the registration after a 401 fails.
inline constexpr char kRenewalFailed[] = "The site refused the token, and registering again failed: ";

// Registers for the engine and stores the token and install id with save_engine_config, so
// that settings for one run only stay out of config.json and a failed save is noted.
Result<void> register_engine(Engine& engine);

class SiteSession {
public:
    // The engine's session: registrations are stored as register_engine stores them; the
    // engine must outlive the session. `renewal_failed` starts the failure text of a
    // registration after a 401: the batch upload says that the token was refused, the item
    // cache reads it as any failed registration.
    explicit SiteSession(Engine& engine, std::string renewal_failed = kRenewalFailed);

    // Sends `request` with the bearer header put first, registering first when no token is
    // held or the one held is no usable_credential. The answer is the site's, of any
    // status but a 401 the session dealt with; the failure is the text that ends the run:
    // kRegisterFailed or the renewal text followed by the registration's failure, "The site
    // can't be reached: " followed by the transport's text, or "The site refused the token
    // twice".
    Result<Answer> send(HttpRequest request);

    // The requests sent to the site so far, registrations left out: one sent again after a
    // 401 counts twice.
    std::uint64_t requests() const { return requests_; }

private:
    Result<void> register_now();

    Engine& engine_;
    Config& config_;  // the engine's
    std::string renewal_failed_;
    std::uint64_t requests_ = 0;
    bool renewed_ = false;  // the one fresh registration a session may make after a 401
};

}  // namespace vc
