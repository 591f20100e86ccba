#pragma once
// The GTK module's shell and its windows. The module hands one shell to the program
// (backend_entry.cc); the tests make theirs directly through make_gtk_shell. The shell's
// members are defined beside what they drive: the tray in tray_status_notifier.cc, the folder
// dialog in folder_picker_gtk.cc, the URL opener in url_opener_gio.cc, the application and its
// windows in gtk_shell.cc.

#include <gtk/gtk.h>

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// A new shell on GTK 3 and WebKitGTK. Nothing of GTK is set up before its first call.
std::unique_ptr<DesktopShell> make_gtk_shell();

namespace gtk {

class GtkShell;

// One configured window: a GtkApplicationWindow holding the page's web view while it is shown.
class GtkAppWindow final : public AppWindow {
public:
    GtkAppWindow(GtkShell& shell, WindowConfig config, GtkWindow* window);
    GtkAppWindow(GtkAppWindow const&) = delete;
    GtkAppWindow& operator=(GtkAppWindow const&) = delete;

    std::string const& label() const override { return config_.label; }
    void unminimize() override;
    void show() override;
    void hide() override;
    void focus() override;
    bool visible() const override;
    void prepare_page() override;

    GtkShell& shell() const { return shell_; }
    WindowConfig const& config() const { return config_; }
    GtkWindow* gtk_window() const { return window_; }
    GtkWidget* web_view() const { return web_view_; }  // null while the window has no page
    void attach(GtkWidget* web_view) { web_view_ = web_view; }

    // The timeout that lets the page go once the window has stayed hidden; 0 when not pending.
    guint page_leaving = 0;

private:
    GtkShell& shell_;
    WindowConfig config_;
    GtkWindow* window_;
    GtkWidget* web_view_ = nullptr;
};

class GtkShell final : public DesktopShell {
public:
    GtkShell() = default;
    GtkShell(GtkShell const&) = delete;
    GtkShell& operator=(GtkShell const&) = delete;

    Result<int> run(AppContext context, AppCallbacks hooks, std::vector<std::string> const& args) override;
    AppWindow* window(std::string_view label) override;
    void exit(int code) override;
    void emit(std::string event, std::string payload_json) override;
    void run_on_main_thread(std::function<void()> task) override;
    bool manage(std::any state) override;
    std::any const* managed() const override;
    Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items) override;
    Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) override;
    void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) override;
    Result<void> open_url(std::string const& url) override;

private:
    // Queues `task` for the main loop, which drops it once it has ended; any thread.
    void on_main_thread(std::function<void()> task);
    bool loop_ended();

    friend class GtkAppWindow;
    void create_windows();
    void attach_page(GtkAppWindow& window);
    void prepare_page(GtkAppWindow& window);
    // (Re)starts the timeout that lets the page of the hidden `window` go.
    void let_page_go_later(GtkAppWindow& window);
    static void on_activate(GApplication*, gpointer self);
    static void on_second_launch(GSimpleAction*, GVariant* parameter, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
    static void on_shown(GtkWidget*, gpointer window);
    static void on_hidden(GtkWidget*, gpointer window);

    AppContext context_;
    AppCallbacks hooks_;
    GtkApplication* application_ = nullptr;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::vector<std::unique_ptr<GtkAppWindow>> windows_;
    std::any managed_;
    bool started_ = false;
    std::optional<Failure> setup_failure_;
    int exit_code_ = 0;
    std::mutex loop_mutex_;
    std::condition_variable waits_;  // a task of run_on_main_thread ran, or the loop ended
    bool loop_ended_ = false;        // guarded by loop_mutex_
};

}  // namespace gtk
}  // namespace vc
