#pragma once
// The page files as the shell serves them: found by path and unpacked from brotli.

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// The page stored under exactly `path` ("/index.html"), or null.
EmbeddedPage const* find_page(std::span<EmbeddedPage const> pages, std::string_view path);

// Whether `uri` is a page of `origin` ("velmora://localhost"): the origin exactly, then a path.
bool is_own_page(std::string_view uri, std::string_view origin);

// The page's bytes; a failure when its compressed bytes do not unpack to its recorded size.
Result<std::string> unpack_page(EmbeddedPage const& page);

}  // namespace vc
