#pragma once
// The page's side of a command call: its named arguments, taken with the bridge's failure
// texts, and the answer forms.

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// The argument object of one call. Arguments that are not a JSON object count as none.
class PageArguments {
public:
    explicit PageArguments(PageCall const& call);

    // The failures: "command {c}: missing argument {name}", and "command {c}: argument {name}
    // must be a text" (or "a boolean"); a null counts as given and of the wrong type.
    Result<std::string> text(std::string_view name) const;
    Result<bool> flag(std::string_view name) const;

private:
    Json const* find(std::string_view name) const;

    std::string command_;
    Json object_;
};

// Answers the call with `value` written as compact JSON.
void answer_json(PageCall& call, Json const& value);

}  // namespace vc
