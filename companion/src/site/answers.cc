/*
 * Turns the site's HTTP responses into Answers, sorts statuses into classes, builds the bearer
 * header, and registers with the site. Every transport result goes through read_answer, both in
 * fetch_registration and in the session's sends. fetch_registration checks the whole JSON body
 * before it touches the config, so a failed registration leaves the token and install id as they
 * were.
 */
#include "site/answers.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>

#include "build_info.h"
#include "common/json.h"
#include "common/utf8.h"
#include "engine/config.h"

namespace vc {
namespace {

// Whole seconds from a Retry-After value: visible ASCII (and tabs) only, spaces and tabs
// around it trimmed, an optional '+', then digits that fit in 64 bits and nothing else.
// Anything else, an HTTP date included, gives no wait.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
    // The whole untrimmed value is checked, so a control or non-ASCII byte anywhere, even among
    // the blanks around it, gives no wait.
    for (char c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7E) && c != '\t') return std::nullopt;
    }
    auto const blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    // Only a digit may follow the one optional '+', so "++5", "+-5" and "+" all give nothing.
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number above 2^64-1 is out of range and "120s" stops short of the end; both give no wait,
    // while " +120 " gives 120.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return seconds;
}

std::string unusable_in_answer(char const* what) {
    return std::string("register: the ") + what + " in the answer is not 1 to " + std::to_string(kCredentialLimit) +
           " visible ASCII characters";
}

}  // namespace

AnswerClass classify_status(std::uint16_t status) {
    if (status == 200 || status == 201) return AnswerClass::taken;
    if (status == 400 || status == 413 || status == 422) return AnswerClass::refused;
    if (status == 429 || (status >= 500 && status <= 599)) return AnswerClass::busy;
    return AnswerClass::other;
}

Result<Answer> read_answer(Result<HttpResponse> const& sent) {
    if (!sent) return sent.failure();
    HttpResponse const& response = *sent;
    Answer answer;
    answer.status = response.status;
    // A missing header or a value retry_after_seconds rejects leaves retry_after empty; the answer
    // itself still succeeds.
    if (auto const* header = response.header("Retry-After")) answer.retry_after = retry_after_seconds(header->value);
    answer.text = utf8_lossy(response.body);  // whole: the client fails a body that broke off
    return answer;
}

HttpHeader bearer_header(std::string_view token) {
    // The third field marks the header sensitive.
    return HttpHeader{"Authorization", "Bearer " + std::string(token), true};
}

bool usable_credential(std::string_view text) {
    if (text.empty() || text.size() > kCredentialLimit) return false;
    // Only bytes 0x21 to 0x7E pass, so a space, a control byte or any byte of a multi-byte UTF-8
    // character makes the text unusable.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

Result<void> fetch_registration(Config& config, HttpClient& http) {
    HttpRequest request;
    request.url = site_base(config) + "/api/addon/register";
    request.headers = {{"Content-Type", "application/json"}};
    // The body is {"companion":<this program's version>}, with no credentials.
    request.body = compact_json(Json{{"companion", kVersion}});

    auto answer = read_answer(http.send(request));
    if (!answer) return answer.failure();
    // Only 200 and 201 count as registered; any other status, a busy 429 or 5xx included, fails
    // with the number in the text.
    if (answer->status != 200 && answer->status != 201) {
        return failure("register: HTTP " + std::to_string(answer->status));
    }
    Json value;
    try {
        value = Json::parse(answer->text);
    } catch (std::exception const& error) {
        return failure(std::string("register: ") + error.what());
    }
    auto token = value.find("token");  // end() for anything but an object
    if (token == value.end() || !token->is_string()) {
        return failure("register: no token in the answer");
    }
    // Kept, a token that no header can carry would fail every later run without a new
    // registration.
    if (!usable_credential(token->get_ref<std::string const&>())) {
        return failure(unusable_in_answer("token"));
    }
    // The install id is optional: a missing or non-string one is not checked and clears
    // config.install below.
    auto install = value.find("install");
    bool const has_install = install != value.end() && install->is_string();
    if (has_install && !usable_credential(install->get_ref<std::string const&>())) {
        return failure(unusable_in_answer("install id"));
    }
    // Both credentials passed their checks above, so the config changes only on full success.
    config.token = token->get<std::string>();
    if (has_install) {
        config.install = install->get<std::string>();
    } else {
        config.install.reset();
    }
    return success();
}

}  // namespace vc
