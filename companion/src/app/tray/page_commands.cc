/*
 * Dispatches the page's commands by name. Each handler first takes the managed Shared, then its
 * arguments through PageArguments, and answers the call on every path. Changes reach the worker
 * only as WorkerCommands sent through send_engine_command. open_site and pick_folder also use the
 * shell for the browser and the folder dialog.
 */
#include "app/tray/page_commands.h"

#include <memory>
#include <string_view>
#include <utility>

#include "app/tray/page_call.h"
#include "app/worker/shared.h"
#include "app/worker/status.h"
#include "build_info.h"
#include "platform/autostart.h"

namespace vc {
namespace {

Result<std::string> null_answer() {
    return std::string("null");
}

// Registers this program to start with the session, or takes that back.
Result<void> set_autostart(bool on) {
    // Turning the setting off needs no program path; turning it on fails with running_program's
    // failure when that path cannot be had.
    if (!on) return disable_autostart();
    auto program = running_program();
    if (!program) return failure(program.error());
    return enable_autostart(*program);
}

// The managed Shared, or the failure that answers the call in its place.
Result<std::shared_ptr<Shared>> shared_state(DesktopShell& app) {
    auto shared = app.state<Shared>();
    if (!shared) return failure("the state shared is not managed");
    return shared;
}

void open_site(DesktopShell& app, PageCall& call) {
    auto shared = shared_state(app);
    if (!shared) return call.answer(failure(shared.error()));
    // Only the site string is copied out, while the shared status is held by `with`.
    std::string site = (*shared)->status.with([](Status const& status) { return status.site; });
    if (site.empty()) site = kBuiltinSite;  // before the worker's first publish
    while (!site.empty() && site.back() == '/') site.pop_back();
    auto opened = app.open_url(site + "/addon?ref=companion");
    call.answer(opened ? null_answer() : failure(opened.error()));
}

void get_status(DesktopShell& app, PageCall& call) {
    auto shared = shared_state(app);
    if (!shared) return call.answer(failure(shared.error()));
    Status latest = (*shared)->status.copy();
    call.answer(status_to_json(latest));
}

void set_flavor(DesktopShell& app, PageCall& call) {
    auto shared = shared_state(app);
    if (!shared) return call.answer(failure(shared.error()));
    auto name = PageArguments(call).text("name");
    if (!name) return call.answer(failure(name.error()));
    send_engine_command(**shared, SetFlavor{std::move(*name)});
    call.answer(null_answer());
}

// Sends `command` on the managed Shared and answers null.
void send_only(DesktopShell& app, PageCall& call, WorkerCommand command) {
    auto shared = shared_state(app);
    if (!shared) return call.answer(failure(shared.error()));
    send_engine_command(**shared, std::move(command));
    call.answer(null_answer());
}

void pick_folder(DesktopShell& app, PageCall& call) {
    // The dialog's answer comes later, on the main thread; the call's answer goes with it.
    app.choose_folder(kPickFolderTitle, [&app, answer = std::move(call.answer)](FolderChoice choice) {
        if (!choice) return answer(failure(choice.error()));
        // An empty choice means the dialog was cancelled.
        if (!*choice) return answer(std::string("false"));
        auto shared = shared_state(app);
        if (!shared) return answer(failure(shared.error()));
        send_engine_command(**shared, SetGameFolder{std::move(**choice)});
        answer(std::string("true"));
    });
}

void set_setting(DesktopShell& app, PageCall& call) {
    auto shared = shared_state(app);
    if (!shared) return call.answer(failure(shared.error()));
    PageArguments arguments(call);
    auto key = arguments.text("key");
    if (!key) return call.answer(failure(key.error()));
    auto value = arguments.flag("value");
    if (!value) return call.answer(failure(value.error()));
    // Both arguments are read before the key is checked. So {"key": "x"} without a value answers
    // the missing-value failure rather than "unknown setting x".
    if (*key == "paused") return send_only(app, call, SetPaused{*value});
    if (*key == "auctionator") return send_only(app, call, SetAuctionator{*value});
    if (*key == "send_hotfix") return send_only(app, call, SetSendHotfix{*value});
    if (*key == "autostart") {
        // The setting lives with the session's start, not in config.json; the worker's next
        // status reads it back.
        auto changed = set_autostart(*value);
        if (!changed) return call.answer(failure(changed.error()));
        // Refresh lets the worker's next status read the autostart state back.
        return send_only(app, call, Refresh{});
    }
    call.answer(failure("unknown setting " + *key));
}

}  // namespace

bool invoke_page_command(DesktopShell& app, PageCall& call) {
    std::string_view command = call.command;
    // debug_log answers null without reading its arguments.
    if (command == "debug_log") {
        call.answer(null_answer());
    } else if (command == "open_site") {
        open_site(app, call);
    } else if (command == "get_status") {
        get_status(app, call);
    } else if (command == "set_flavor") {
        set_flavor(app, call);
    } else if (command == "upload_now") {
        send_only(app, call, UploadNow{});
    } else if (command == "pick_folder") {
        pick_folder(app, call);
    } else if (command == "find_folder") {
        // A SetGameFolder with no folder is sent for find_folder.
        send_only(app, call, SetGameFolder{});
    } else if (command == "set_setting") {
        set_setting(app, call);
    } else {
        return false;
    }
    return true;
}

}  // namespace vc
