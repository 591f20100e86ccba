// The application shell on GTK 3 and WebKitGTK: a GtkApplication whose name on the session bus
// is the single-instance guard, one GtkApplicationWindow per configured window holding a
// WebKitWebView while it is shown, and the application handle handed to the hooks.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/desktop_shell.h"
#include "platform/gtk/color_scheme.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_context_queue.h"
#include "platform/gtk/page_libraries.h"
#include "platform/gtk/web_view.h"

namespace vc::gtk {

GtkAppWindow::GtkAppWindow(GtkShell& shell, WindowConfig config, GtkWindow* window)
    : shell_(shell), config_(std::move(config)), window_(window) {}

void GtkAppWindow::unminimize() {
    gtk_window_deiconify(window_);
}
void GtkAppWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}
void GtkAppWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}
void GtkAppWindow::focus() {
    gtk_window_present(window_);
}
bool GtkAppWindow::visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}
void GtkAppWindow::prepare_page() {
    shell_.prepare_page(*this);
}

AppWindow* GtkShell::window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

void GtkShell::exit(int code) {
    on_main_thread([this, code] {
        exit_code_ = code;
        g_application_quit(G_APPLICATION(application_));
    });
}

void GtkShell::emit(std::string event, std::string payload_json) {
    on_main_thread([this, event = std::move(event), payload = std::move(payload_json)] {
        for (auto& window : windows_) {
            if (window->web_view() != nullptr) emit_to_page(window->web_view(), event, payload);
        }
    });
}

void GtkShell::run_on_main_thread(std::function<void()> task) {
    if (std::this_thread::get_id() == main_thread_) {
        task();
        return;
    }
    auto ran = std::make_shared<bool>(false);  // guarded by loop_mutex_
    on_main_thread([this, ran, task = std::move(task)] {
        task();
        std::lock_guard lock(loop_mutex_);
        *ran = true;
        waits_.notify_all();
    });
    std::unique_lock lock(loop_mutex_);
    waits_.wait(lock, [&] { return *ran || loop_ended_; });
}

bool GtkShell::manage(std::any state) {
    if (managed_.has_value()) return false;
    managed_ = std::move(state);
    return true;
}

std::any const* GtkShell::managed() const {
    return managed_.has_value() ? &managed_ : nullptr;
}

void GtkShell::on_main_thread(std::function<void()> task) {
    queue_on_main_context([this, task = std::move(task)] {
        if (!loop_ended()) task();
    });
}

bool GtkShell::loop_ended() {
    std::lock_guard lock(loop_mutex_);
    return loop_ended_;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    if (auto& hook = window->shell().hooks_.on_window_event) hook(*window, event);
    return event.close_prevented ? TRUE : FALSE;
}

// A window's page lives while the window is shown, and for a while after it is hidden. It is
// made at once when the window is shown, in the same turn of the main loop, once the window's
// map request has gone to the X server: the window appears as soon as it would anyway, while
// WebKit starts its page process and loads the page. It can also be made beforehand while the
// window is hidden (prepare_page), and is then let go as a page whose window was hidden.
void GtkShell::on_shown(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    if (window->page_leaving != 0) {
        g_source_remove(window->page_leaving);
        window->page_leaving = 0;
    }
    if (window->web_view() != nullptr) return;
    gdk_display_flush(gdk_display_get_default());  // the window first
    window->shell().attach_page(*window);
}

void GtkShell::on_hidden(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    if (window->web_view() != nullptr) window->shell().let_page_go_later(*window);
}

void GtkShell::prepare_page(GtkAppWindow& window) {
    if (window.visible()) return;  // its page is there already
    if (window.web_view() == nullptr) attach_page(window);
    let_page_go_later(window);
}

// Seconds from a page let go to its libraries handed back: WebKit's processes end within
// milliseconds of their view.
constexpr guint kLibrariesAfterLetGo = 5;

void GtkShell::let_page_go_later(GtkAppWindow& window) {
    if (window.page_leaving != 0) g_source_remove(window.page_leaving);
    window.page_leaving = 0;
    auto const& kept = window.config().page_kept_hidden;
    if (!kept) return;
    window.page_leaving = g_timeout_add(
        static_cast<guint>(kept->count()),
        [](gpointer hidden) -> gboolean {
            auto* waiting = static_cast<GtkAppWindow*>(hidden);
            waiting->page_leaving = 0;
            destroy_web_view(waiting->web_view());
            waiting->attach(nullptr);
            // Once WebKit's processes have ended, the pages of its libraries that they shared
            // with this one are this process's alone, and the hidden tray has no use for them.
            // (A page made again meanwhile only reads some of them back.)
            g_timeout_add_seconds(
                kLibrariesAfterLetGo,
                [](gpointer) -> gboolean {
                    hand_back_page_libraries();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return G_SOURCE_REMOVE;
        },
        &window);
}

namespace {

void set_default_icon(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png.data()), png.size(), nullptr);
    loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
    GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (icon != nullptr) gtk_window_set_default_icon(icon);  // without a usable image there is none
    g_object_unref(loader);
}

}  // namespace

void GtkShell::create_windows() {
    if (context_.default_window_icon) set_default_icon(*context_.default_window_icon);
    for (auto const& config : context_.windows) {
        GtkWidget* widget = gtk_application_window_new(application_);
        GtkWindow* window = GTK_WINDOW(widget);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        GdkGeometry limits{};
        limits.min_width = config.min_width;
        limits.min_height = config.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_decorated(window, config.decorations);
        if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        windows_.push_back(std::make_unique<GtkAppWindow>(*this, config, window));
        GtkAppWindow* added = windows_.back().get();
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), added);
        g_signal_connect(widget, "show", G_CALLBACK(on_shown), added);
        g_signal_connect(widget, "hide", G_CALLBACK(on_hidden), added);
        if (config.visible) gtk_widget_show(widget);
    }
}

void GtkShell::attach_page(GtkAppWindow& window) {
    GtkWidget* view =
        create_web_view(window.gtk_window(), context_, window.config().start_page, [this](PageCall& call) {
            bool handled = hooks_.on_page_call && hooks_.on_page_call(*this, call);
            if (!handled) call.answer(failure("Command " + call.command + " not found"));
        });
    gtk_container_add(GTK_CONTAINER(window.gtk_window()), view);
    gtk_widget_show(view);
    window.attach(view);
}

void GtkShell::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->started_) {
        // A launch handed over without its arguments.
        if (self->hooks_.on_second_instance) self->hooks_.on_second_instance(*self, {}, {});
        return;
    }
    self->started_ = true;
    self->create_windows();
    if (self->hooks_.setup) {
        auto set_up = self->hooks_.setup(*self);
        if (!set_up) {
            self->setup_failure_ = set_up.failure();
            g_application_quit(G_APPLICATION(self->application_));
            return;
        }
    }
}

// The later launch's arguments and working folder, as byte strings.
constexpr char kSecondLaunch[] = "second-launch";
constexpr char kSecondLaunchType[] = "(aayay)";

void GtkShell::on_second_launch(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::vector<std::string> args;
    GVariant* words = g_variant_get_child_value(parameter, 0);
    gsize count = 0;
    gchar const** texts = g_variant_get_bytestring_array(words, &count);
    for (gsize i = 0; i < count; ++i) args.emplace_back(texts[i]);
    g_free(texts);
    g_variant_unref(words);
    GVariant* folder = g_variant_get_child_value(parameter, 1);
    std::string cwd = g_variant_get_bytestring(folder);
    g_variant_unref(folder);
    if (self->started_ && self->hooks_.on_second_instance) self->hooks_.on_second_instance(*self, args, cwd);
}

namespace {

bool is_socket(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Without a session bus the program runs as the only instance. GLib would otherwise start a
// bus of its own through dbus-launch when neither the address nor the user's bus socket is
// there; an address that names no transport makes it give up instead.
void keep_from_starting_a_bus() {
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && is_socket(std::string(runtime) + "/bus")) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace

Result<int> GtkShell::run(AppContext context, AppCallbacks hooks, std::vector<std::string> const& args) {
    if (application_ != nullptr) return failure("the shell has run already");
    context_ = std::move(context);
    hooks_ = std::move(hooks);
    main_thread_ = std::this_thread::get_id();
    keep_from_starting_a_bus();
    // Before the application registers: registering as the first instance starts GTK, which
    // ends the process when there is no display.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::string message = "cannot open the display";
        if (char const* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
            message += ' ';
            message += display;
        }
        return failure(message);
    }
    application_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* second = g_simple_action_new(kSecondLaunch, G_VARIANT_TYPE(kSecondLaunchType));
    g_signal_connect(second, "activate", G_CALLBACK(on_second_launch), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(second));
    g_object_unref(second);
    // The application's own "quit" action, on the session bus like every action of it.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(
        quit, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->exit(0); }), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
    g_object_unref(quit);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return failure("cannot register the application: " + message);
    }
    if (g_application_get_is_remote(G_APPLICATION(application_))) {
        std::vector<char const*> words;
        for (auto const& arg : args) words.push_back(arg.c_str());
        words.push_back(nullptr);
        char* cwd = g_get_current_dir();
        GVariant* launch = g_variant_new("(^aay^ay)", words.data(), cwd);
        g_free(cwd);
        g_action_group_activate_action(G_ACTION_GROUP(application_), kSecondLaunch, launch);
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return 0;
    }
    // Before the windows exist, so that they are shown with the desktop's scheme at once.
    follow_color_scheme(g_application_get_dbus_connection(G_APPLICATION(application_)));
    main_loop_starting();
    // The arguments were looked at above; GApplication's own option parsing is given none,
    // so it refuses nothing.
    g_application_run(G_APPLICATION(application_), 0, nullptr);
    main_loop_ended();
    {
        std::lock_guard lock(loop_mutex_);
        loop_ended_ = true;
        waits_.notify_all();
    }
    if (setup_failure_) return *setup_failure_;
    return exit_code_;
}

}  // namespace vc::gtk

namespace vc {

std::unique_ptr<DesktopShell> make_gtk_shell() {
    return std::make_unique<gtk::GtkShell>();
}

}  // namespace vc
