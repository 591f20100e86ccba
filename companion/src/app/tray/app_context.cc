/*
 * Builds the shell's start-up context. It holds the app identity, the page scheme, the single
 * "main" window, the embedded pages with a content-security policy naming main.js's hash, and the
 * icon when there is one. build_context_on_thread runs the same build on a dedicated thread with
 * an 8 MiB stack and aborts the process when that thread cannot start.
 */
#include "app/tray/app_context.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/tray/built_in_files.h"
#include "app/tray/page_policy.h"
#include "build_info.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vc {

AppContext build_context(EmbeddedPages const& pages, std::string_view icon_png) {
    AppContext context;
    context.identifier = kAppId;
    context.page_scheme = kPageScheme;

    WindowConfig main;
    main.label = kMainWindow;
    main.start_page = "/index.html";
    main.title = kProductName;
    main.width = 440;
    main.height = 680;
    main.min_width = 360;
    main.min_height = 420;
    // The window starts hidden and centered, and is shown later through show_main_window.
    main.visible = false;
    main.center = true;
    // A window hidden for a minute gives its page process back.
    main.page_kept_hidden = std::chrono::seconds(60);
    context.windows.push_back(main);

    context.pages = pages.pages;
    context.security_policy = security_policy(kPageScheme, pages.script_hash);
    // An empty icon leaves default_window_icon unset rather than set to empty bytes.
    if (!icon_png.empty()) context.default_window_icon = icon_png;
    return context;
}

AppContext build_context_on_thread() {
    std::optional<AppContext> built;
    auto started = run_thread_and_wait("context", kContextThreadStack,
                                       [&built] { built = build_context(built_in_pages(), built_in_icon_png()); });
    // No context can be built without the thread, so the process ends instead of returning.
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
        std::abort();
    }
    return std::move(*built);
}

}  // namespace vc
