// The shell with pages of its own, for the desktop tests: serves the probe page (which tries
// an inline script, inline styles, a data: image, outside loads and a new window, calls the
// bridge and shows an alert box), prints the page's report as one JSON line on standard
// output, and ends with 0 once the alert box was closed.
//
//   vc-shell-probe
//
// Page commands: "echo" answers its argument object; "fail" answers the failure "probe
// failure"; "text" answers its argument `name`, taken as the program's commands take a text;
// "emit" answers null and emits "probe" {"from":"another thread"} from a thread of its own;
// "report" prints its argument `report`; "alert_closed" ends the probe.

#include <cstdio>
#include <string>
#include <thread>

#include "app/tray/built_in_files.h"
#include "app/tray/page_call.h"
#include "app/tray/page_policy.h"
#include "common/json.h"
#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"

namespace {

bool on_call(vc::DesktopShell& app, vc::PageCall& call) {
    if (call.command == "echo") {
        call.answer(call.arguments_json);
    } else if (call.command == "fail") {
        call.answer(vc::failure("probe failure"));
    } else if (call.command == "text") {
        auto name = vc::PageArguments(call).text("name");
        std::string answer;
        if (name) vc::append_json_string(answer, *name);
        call.answer(name ? vc::Result<std::string>(answer) : vc::failure(name.error()));
    } else if (call.command == "emit") {
        std::thread([&app] { app.emit("probe", R"({"from":"another thread"})"); }).detach();
        call.answer(std::string("null"));
    } else if (call.command == "report") {
        auto arguments = vc::Json::parse(call.arguments_json, nullptr, false);
        std::string line = arguments.is_object() ? vc::compact_json(arguments["report"]) : "null";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        call.answer(std::string("null"));
    } else if (call.command == "alert_closed") {
        call.answer(std::string("null"));
        app.exit(0);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vc::AppContext context;
    context.identifier = "pro.corvath.velmora.probe";
    context.page_scheme = "velmora";
    vc::WindowConfig window;
    window.label = "main";
    window.start_page = "/index.html";
    window.title = "Shell probe";
    window.width = 400;
    window.height = 300;
    context.windows.push_back(window);
    auto pages = vc::built_in_pages();
    context.pages = pages.pages;
    context.security_policy = vc::security_policy(context.page_scheme, pages.script_hash);

    vc::AppCallbacks setup;
    setup.on_page_call = on_call;
    // Never freed: a thread of "emit" may still hold it.
    vc::DesktopShell* shell = vc::make_gtk_shell().release();
    auto code = shell->run(context, setup, std::vector<std::string>(argv + 1, argv + argc));
    if (!code) {
        std::fprintf(stderr, "vc-shell-probe: %s\n", code.error().c_str());
        return 1;
    }
    return *code;
}
