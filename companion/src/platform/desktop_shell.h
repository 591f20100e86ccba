#pragma once
// The desktop, as the program sees it: one application per user session with one window that
// shows the program's own pages, a script bridge through which the page invokes commands and
// listens to events, the tray icon and its menu, the folder dialog and the URL opener. The GTK
// module implements DesktopShell (platform/gtk); the program obtains it from the module loader
// (load_desktop_shell below) and talks to nothing else of the toolkit.

#include <any>
#include <chrono>
#include <cstddef>
#include <filesystem>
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
    // The window's page (its web view, and WebKit's page process with it) exists only once the
    // window has been shown, or prepared (AppWindow::prepare_page): it is made when the window
    // is shown, and let go once the window has stayed hidden this long; shown again, the page
    // is loaded anew. None: once made, the page stays.
    std::optional<std::chrono::milliseconds> page_kept_hidden;
};

// What the shell is given to start: the program's identity, its one window, its pages with
// their content-security policy, and its default window icon.
struct AppContext {
    std::string identifier;  // the single-instance key
    std::vector<WindowConfig> windows;
    std::string page_scheme;  // the pages are served as {scheme}://localhost{path}
    std::span<EmbeddedPage const> pages;
    std::string security_policy;                          // the script hash already added to script-src
    std::optional<std::string_view> default_window_icon;  // an encoded PNG image
};

// A window of the shell. Main thread only.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual std::string const& label() const = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;  // brings it forward (shown) with the keyboard focus
    // Whether the window is on the screen (shown and not hidden).
    virtual bool visible() const = 0;
    // Makes the page of the hidden window now, so that a show soon after finds it loaded (see
    // WindowConfig::page_kept_hidden); it is let go once the window has stayed hidden the time
    // from this call. Nothing for a window that is shown.
    virtual void prepare_page() = 0;
};

// What happened to a window; so far only a close request (the frame's close button or the
// desktop's).
struct WindowEvent {
    enum class Kind { close_requested };
    Kind kind = Kind::close_requested;
    // Set by the handler to keep the window.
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

// One item of the tray icon's menu.
struct TrayMenuItem {
    enum class Kind { plain, check, separator };
    std::string id;  // what a click reports; empty for a separator
    std::string text;
    Kind kind = Kind::plain;
    bool enabled = true;
    bool checked = false;  // check items only
};

// One event of the tray icon itself (not of its menu). A click is reported once, on the
// button's release.
struct TrayIconEvent {
    enum class Kind { click, move };  // move: the wheel turned over the icon
    enum class Button { left, right, middle };
    Kind kind = Kind::click;
    Button button = Button::left;
};

// A tray menu made by DesktopShell::make_tray_menu. Main thread only.
class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    // Sets the check mark of the check item `id`; a failure when there is no such item.
    virtual Result<void> set_checked(std::string_view id, bool checked) = 0;
};

struct TrayIconOptions {
    std::string id;
    std::string tooltip;                       // also the icon's title
    std::optional<std::string_view> icon_png;  // an encoded PNG; none (or one that does not decode): no image
    bool menu_on_left_click = false;
    std::function<void(std::string const& item_id)> on_menu_event;
    std::function<void(TrayIconEvent const&)> on_icon_event;
    // How long after registering with a tray the icon reads the tray's list of items, and
    // registers again when it is not among them (a few times in a row at most).
    std::chrono::milliseconds recheck_after = std::chrono::seconds(3);
    // The tray is about to show the menu (it asked for the menu's update before showing it, or
    // told that it opened it): a click on an item may follow.
    std::function<void()> on_menu_opening = nullptr;
};

// The folder chosen in the folder dialog; nullopt when the dialog was cancelled; a failure when
// the choice is no folder of this computer's file system.
using FolderChoice = Result<std::optional<std::filesystem::path>>;

class DesktopShell;

// What the tray application registers with the shell, in the order the shell sets them up:
// the single-instance guard's callback, then the set-up hook, the window-event hook and the
// page's command handler.
struct AppCallbacks {
    // In the running instance, for every later launch: its arguments and working folder.
    std::function<void(DesktopShell&, std::vector<std::string> const&, std::string const&)> on_second_instance;
    // Runs once on the main thread once the application and its window exist; a failure stops
    // the start-up.
    std::function<Result<void>(DesktopShell&)> setup;
    std::function<void(AppWindow&, WindowEvent&)> on_window_event;
    // Returns false for a command it does not know; the shell then answers
    // "Command {} not found". A handled call is answered through `call.answer`.
    std::function<bool(DesktopShell&, PageCall&)> on_page_call;
};

// The desktop. One object per process, which lives until the process ends (threads that
// outlive the event loop may still hold it). Every member is for the main thread (the one that
// calls `run`) unless it says otherwise; so is every callback it makes.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Builds the application from `context`, sets up the hooks and runs the event loop on the
    // calling thread, once per shell. When another instance of the same identifier runs, hands
    // this launch over to it and returns 0 without building anything. Returns the exit code
    // asked for through `exit`, or a failure when the shell cannot start (no display, a
    // failing set-up hook).
    virtual Result<int> run(AppContext context, AppCallbacks hooks, std::vector<std::string> const& args) = 0;

    // The window with that label, or null.
    virtual AppWindow* window(std::string_view label) = 0;

    // Ends the event loop; `run` then returns `code`. Any thread; nothing once the loop has
    // ended.
    virtual void exit(int code) = 0;

    // Hands `event` with its JSON payload to every listener of every page, on the main
    // thread; a window that has no page at that moment misses it, and once the event loop has
    // ended nobody gets it. Any thread; returns at once.
    virtual void emit(std::string event, std::string payload_json) = 0;

    // Runs `task` on the main thread and returns once it has run. From the main thread it
    // runs at once. Once the event loop has ended the task is dropped and this returns. Any
    // thread.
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

    // The tray icon's menu, its items in display order; a menu is made before any icon shows
    // it. The failure: an item cannot be created.
    virtual Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items) = 0;

    // Shows `menu` in the desktop's tray. The icon stays until the process ends; the program
    // keeps no handle to it. A desktop without a tray (or a session without a message bus) is
    // no failure: the icon then shows once a tray appears, or never; a tray that drops the icon
    // soon after taking it gets it again. The failure: the icon cannot be set up at all, or
    // `menu` was not made by this shell.
    virtual Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) = 0;

    // Opens the desktop's folder dialog titled `title`, with no start folder and no filters,
    // in front of the application's active window, and returns at once. `done` runs exactly
    // once, on the main thread, when the dialog closes.
    virtual void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) = 0;

    // Starts the program the desktop has chosen for the address (the default browser for
    // https) and returns; does not wait for it. The failure: no program handles the address,
    // or it could not be started (the system's message).
    virtual Result<void> open_url(std::string const& url) = 0;
};

// The GTK module is built as a shared object of its own, loaded only when the tray application
// starts, so that the command-line mode never maps the toolkit's libraries. Its one exported
// symbol is a DesktopShellEntry: it stores the module's build id (kShellBuildId of its build,
// shell_build_id.h) in `*build_id` and returns the module's shell. The program uses the shell
// only when that id is its own.
inline constexpr char kShellModuleName[] = "velmora-companion-shell.so";
inline constexpr char kShellEntrySymbol[] = "velmora_desktop_shell";
using DesktopShellEntry = DesktopShell* (*)(char const** build_id);

// The module's shell, loaded on the first call from the program's own folder, else from the
// folder it is installed to beside it; the module stays until the process ends. The failure:
// the module is missing, cannot be loaded, or was built from other sources.
Result<DesktopShell*> load_desktop_shell();
}  // namespace vc
