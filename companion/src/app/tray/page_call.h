#pragma once
// The page's side of a command call: its named arguments, taken with the bridge's failure
// texts.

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
    // must be a text" (or "a boolean"); a null counts as given and of the wrong type, and so
    // does a string holding a lone surrogate, which is no text.
    Result<std::string> text(std::string_view name) const;
    Result<bool> flag(std::string_view name) const;

private:
    Json const* find(std::string_view name) const;

    std::string command_;
    Json object_;
};

}  // namespace vc
