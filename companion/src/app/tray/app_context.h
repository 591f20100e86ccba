#pragma once
// The tray application's context: what the shell is given at start-up (identity, the window
// "main", the page files with their policy, the default window icon), built once on a thread
// of its own with an 8 MiB stack.

#include <cstddef>
#include <string_view>

#include "platform/desktop_shell.h"

namespace vc {

inline constexpr char kProductName[] = "Velmora Companion";
inline constexpr char kMainWindow[] = "main";
// The scheme the shell serves the page files from: velmora://localhost/index.html.
inline constexpr char kPageScheme[] = "velmora";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Every value of the context, from `pages` and the encoded default window icon (empty: none).
// Has no failure: a build without an icon gives a context without one.
AppContext build_context(EmbeddedPages const& pages, std::string_view icon_png);

// Builds the context from the files built into the executable on a thread of its own with an
// 8 MiB stack and waits for it. When that thread cannot be started, writes "unable to create
// thread with 8MiB stack" and the system's error to standard error and ends the process at
// once.
AppContext build_context_on_thread();

}  // namespace vc
