#pragma once
// The web-view application shell: one application per user session with one window that shows
// the program's own pages, a script bridge through which the page invokes commands and listens
// to events, and the hooks the tray application installs. The GTK backend implements it
// (platform/gtk); the tray application (app/tray/tray_app.h) only talks to these types.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vc {

// One page file built into the executable, stored brotli-compressed under its path from the
// page origin's root ("/index.html").
struct EmbeddedPage {
    std::string_view path;
    std::string_view mime_type;
    std::string_view brotli;  // the compressed bytes
    std::size_t size = 0;     // the bytes once unpacked
};

// The page files with the script hash of main.js, both made when the program is built.
struct EmbeddedPages {
    std::span<EmbeddedPage const> pages;
    std::string_view script_hash;  // 'sha256-...' with its single quotes
};

struct WindowConfig {
    std::string label;
    std::string start_page;  // a path from the page origin's root
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;  // visible when created
    bool resizable = true;
    bool decorations = true;
    bool center = false;
};

// What the shell is given to start: the program's identity, its one window, its pages with
// their content-security policy, and its default window icon.
struct AppContext {
    std::string identifier;  // the single-instance key
    std::vector<WindowConfig> windows;
    std::string page_scheme;  // the pages are served as {scheme}://localhost{path}
    std::span<EmbeddedPage const> pages;
    std::string security_policy;  // the script hash already added to script-src
    std::optional<std::string_view> default_window_icon;  // an encoded PNG image
};

// A window of the shell. Main thread only.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual std::string const& label() const = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> focus() = 0;
    // Whether the window is on the screen (shown and not hidden).
    virtual bool visible() const = 0;
};

struct WindowEvent {
    enum class Kind { close_requested, other };
    Kind kind = Kind::other;
    // For a close request: set by the handler to keep the window.
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// One call of the page: the command name, its argument object as JSON text, and the means to
// answer. `answer` takes the answer's JSON text, or a failure whose text rejects the page's
// promise; it must be called exactly once, from any thread, now or later.
struct PageCall {
    std::string command;
    std::string arguments_json;
    std::function<void(Result<std::string>)> answer;
};

// The application handle handed to every hook.
class App {
public:
    virtual ~App() = default;

    // The window with that label, or null. Main thread only.
    virtual AppWindow* window(std::string_view label) = 0;

    // Ends the event loop; the process then ends with `code`. Any thread.
    virtual void exit(int code) = 0;

    // Hands `event` with its JSON payload to every listener of every page, on the main
    // thread. Any thread; returns at once.
    virtual void emit(std::string event, std::string payload_json) = 0;

    // Runs `task` on the main thread and returns once it has run. From the main thread it
    // runs at once. Once the event loop has ended the task is dropped and this returns.
    virtual void run_on_main_thread(std::function<void()> task) = 0;

    // The application's managed state: the first value managed counts, later ones are
    // refused (false). A typed lookup is below.
    virtual bool manage(std::any state) = 0;
    virtual std::any const* managed() const = 0;

    template <class T>
    std::shared_ptr<T> state() const {
        auto const* held = managed();
        if (held == nullptr) return nullptr;
        auto const* typed = std::any_cast<std::shared_ptr<T>>(held);
        return typed ? *typed : nullptr;
    }
};

// What the tray application registers with the shell, in the order the shell sets them up:
// the single-instance guard's callback, then the set-up hook, the window-event hook and the
// page's command handler.
struct ShellSetup {
    // In the running instance, for every later launch: its arguments and working folder.
    std::function<void(App&, std::vector<std::string> const&, std::string const&)> on_second_instance;
    // Runs once on the main thread once the application and its window exist; a failure stops
    // the start-up.
    std::function<Result<void>(App&)> setup;
    std::function<void(AppWindow&, WindowEvent&)> on_window_event;
    // Returns false for a command it does not know; the shell then answers
    // "Command {} not found". A handled call is answered through `call.answer`.
    std::function<bool(App&, PageCall&)> on_page_call;
};

// Builds the application from `context`, sets up the hooks and runs the event loop on the
// calling thread (the main thread). When another instance of the same identifier runs, hands
// this launch over to it and returns 0 without building anything. Returns the exit code
// asked for through App::exit, or a failure when the shell cannot start (no display, a
// failing set-up hook).
Result<int> run_shell(AppContext context, ShellSetup hooks, std::vector<std::string> const& args);

}  // namespace vc
