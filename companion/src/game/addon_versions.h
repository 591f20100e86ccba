#pragma once
// The add-on's version from the text of a table-of-contents file, and its data pack's version
// from the text of Pack.lua. Both are pure scans of UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace vc {

// The rest of the first line (lines end at LF, a CR before it dropped) that starts with
// "## Version:" once trimmed of Unicode white space, trimmed in its turn; it may be empty.
// Nothing when no line starts so.
std::optional<std::string> toc_version(std::string_view text);

// The quoted text of the first assignment of a quoted text to a key named version: plain
// (version = "1.2"), or bracketed and quoted (["version"] = '1.2'); the text is taken up to
// the same quote character, without escapes. A version assigned anything else is passed over;
// a quote that is never closed, or an '=' with nothing after it, ends the scan with nothing.
std::optional<std::string> pack_version(std::string_view text);

}  // namespace vc
