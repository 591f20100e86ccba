/*
 * Ties registration to the engine's saved config and sends the site's requests with a bearer
 * token, renewing the token once per session after a 401. register_engine saves only after a
 * successful fetch, so a failed registration leaves config.json untouched.
 */
#include "site/session.h"

#include <utility>

#include "engine/config.h"
#include "engine/engine.h"

namespace vc {

Result<void> register_engine(Engine& engine) {
    auto registered = fetch_registration(engine.config, *engine.http);
    if (registered) save_engine_config(engine);
    return registered;
}

SiteSession::SiteSession(Engine& engine, std::string renewal_failed)
    : engine_(engine), config_(engine.config), renewal_failed_(std::move(renewal_failed)) {}

Result<void> SiteSession::register_now() {
    return register_engine(engine_);
}

Result<Answer> SiteSession::send(HttpRequest request) {
    // A held token that no header could carry is replaced before the first send.
    if (!config_.token || !usable_credential(*config_.token)) {
        if (auto registered = register_now(); !registered) {
            return failure(kRegisterFailed + registered.error());
        }
    }
    // Put first so that a renewal below can swap it in place as headers.front().
    request.headers.insert(request.headers.begin(), bearer_header(*config_.token));
    for (;;) {
        ++requests_;
        auto answer = read_answer(engine_.http->send(request));
        if (!answer) return failure("The site can't be reached: " + answer.error());
        if (answer->status != 401) return answer;
        // renewed_ lasts for the whole session, so a 401 on any later request after one renewal
        // also ends it.
        if (renewed_) return failure("The site refused the token twice");
        renewed_ = true;
        config_.token.reset();  // config.json keeps the old one until a new one comes
        if (auto registered = register_now(); !registered) {
            return failure(renewal_failed_ + registered.error());
        }
        // register_now succeeded, so config_.token now holds the new token.
        request.headers.front() = bearer_header(*config_.token);
    }
}

}  // namespace vc
