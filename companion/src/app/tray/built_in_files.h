#pragma once
// The files built into the executable when it is built: the page files (brotli-compressed)
// with main.js's script hash, and the default window icon. Defined in a source file that the
// build writes (tools/embed_files.cc).

#include <string_view>

#include "platform/desktop_shell.h"

namespace vc {

EmbeddedPages built_in_pages();

// The default window icon as an encoded PNG image; empty when the build has none.
std::string_view built_in_icon_png();

}  // namespace vc
