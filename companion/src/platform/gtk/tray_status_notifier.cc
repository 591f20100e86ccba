// The tray icon as a StatusNotifierItem on the session bus, the protocol that KDE, GNOME's
// AppIndicator extension, XFCE and others host. The item registers with
// org.kde.StatusNotifierWatcher whenever a watcher is there, so a tray that starts (or starts
// again) after the program still gets the icon. Its menu is exported over com.canonical.dbusmenu.
//
// The item registers by its object path, not by a bus name of its own: the watcher then knows
// it by the connection's unique name. GNOME's AppIndicator extension follows an item
// registered by a well-known name with a second watch on that name, and when that watch's
// first report comes in after the item's properties, it forgets them and drops the item for
// good a second later; an item known by its unique name has no such watch. As a tray may still
// drop it, the item reads the watcher's RegisteredStatusNotifierItems a few seconds after each
// registration, and whenever the watcher reports an item gone, and registers again while it is
// missing: a bounded number of times for each drop, as a watcher that lists the item again gets
// the whole allowance back for its next drop, and one that never lists it stops getting it.
//
// The bus is the one the application registered on; without an application, the session bus
// when one is named in the environment. There is never a bus of our own.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/status_notifier.h"

namespace vc {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
// Registrations in a row while the watcher does not list the item; a listing starts the count again.
constexpr int kMaxReregistrations = 5;

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One image of IconPixmap: width, height and ARGB32 pixels in network byte order, rows top down.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

std::optional<Pixmap> decode_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return std::nullopt;
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png.data()), png.size(), nullptr);
    loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Pixmap> image;
    if (pixbuf != nullptr && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        int const width = gdk_pixbuf_get_width(pixbuf);
        int const height = gdk_pixbuf_get_height(pixbuf);
        int const channels = gdk_pixbuf_get_n_channels(pixbuf);
        int const stride = gdk_pixbuf_get_rowstride(pixbuf);
        bool const alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        guchar const* pixels = gdk_pixbuf_read_pixels(pixbuf);
        image.emplace();
        image->width = width;
        image->height = height;
        image->argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int y = 0; y < height; ++y) {
            guchar const* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                guchar const* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                image->argb.push_back(alpha ? p[3] : 0xff);
                image->argb.insert(image->argb.end(), {p[0], p[1], p[2]});
            }
        }
    }
    g_object_unref(loader);
    return image;
}

// The menu: a tree of dbusmenu items below a root that stands for the menu itself.
class DbusMenu final : public TrayMenu {
public:
    // The root stands for the menu itself: a tray asks it for an update before showing the menu
    // (AboutToShow) and tells it that the menu opened (the event "opened").
    DbusMenu() : root_(dbusmenu_menuitem_new()) {
        about_to_show_ = g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                                          G_CALLBACK(&DbusMenu::on_about_to_show), this);
        opened_ =
            g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_EVENT "::opened", G_CALLBACK(&DbusMenu::on_opened), this);
    }
    ~DbusMenu() override {
        for (auto& item : items_) {
            if (item->handler != 0) g_signal_handler_disconnect(item->item, item->handler);  // none on a separator
        }
        g_signal_handler_disconnect(root_, about_to_show_);
        g_signal_handler_disconnect(root_, opened_);
        g_object_unref(root_);
    }
    DbusMenu(DbusMenu const&) = delete;
    DbusMenu& operator=(DbusMenu const&) = delete;

    Result<void> add(TrayMenuItem const& spec) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (item == nullptr) return failure("cannot create the tray menu item \"" + spec.text + "\"");
        if (spec.kind == TrayMenuItem::Kind::separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label(spec.text).c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, spec.enabled);
        }
        if (spec.kind == TrayMenuItem::Kind::check) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
            dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(spec.checked));
        }
        dbusmenu_menuitem_child_append(root_, item);
        auto entry = std::make_unique<Entry>(Entry{this, item, spec.id, spec.kind, 0});
        if (spec.kind != TrayMenuItem::Kind::separator) {
            entry->handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                              G_CALLBACK(&DbusMenu::on_activated), entry.get());
        }
        items_.push_back(std::move(entry));
        g_object_unref(item);  // the root holds it now
        return success();
    }

    Result<void> set_checked(std::string_view id, bool checked) override {
        for (auto const& entry : items_) {
            if (entry->kind == TrayMenuItem::Kind::check && entry->id == id) {
                dbusmenu_menuitem_property_set_int(entry->item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                   toggle_state(checked));
                return success();
            }
        }
        return failure("the tray menu has no check item \"" + std::string(id) + "\"");
    }

    DbusmenuMenuitem* root() const { return root_; }
    std::function<void(std::string const&)> on_click;
    std::function<void()> on_opening;

private:
    struct Entry {
        DbusMenu* menu;
        DbusmenuMenuitem* item;
        std::string id;
        TrayMenuItem::Kind kind;
        gulong handler;
    };

    static int toggle_state(bool checked) {
        return checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED;
    }

    // dbusmenu reads "_" as the mark of an access key; a literal one is doubled.
    static std::string label(std::string const& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '_') out += '_';
        }
        return out;
    }

    static void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        if (entry->menu->on_click) entry->menu->on_click(entry->id);
    }

    static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
        auto* menu = static_cast<DbusMenu*>(data);
        if (menu->on_opening) menu->on_opening();
        return FALSE;  // the menu needs no update
    }

    static gboolean on_opened(DbusmenuMenuitem*, gchar*, GVariant*, guint, gpointer data) {
        auto* menu = static_cast<DbusMenu*>(data);
        if (menu->on_opening) menu->on_opening();
        return FALSE;  // handled as before
    }

    DbusmenuMenuitem* root_;
    gulong about_to_show_ = 0;
    gulong opened_ = 0;
    std::vector<std::unique_ptr<Entry>> items_;
};

GDBusConnection* tray_bus() {
    if (GApplication* app = g_application_get_default()) {
        GDBusConnection* bus = g_application_get_dbus_connection(app);
        return bus != nullptr ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr;
    }
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return nullptr;
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

GVariant* pixmaps(std::optional<Pixmap> const& image) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (image) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image->argb.data(), image->argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", image->width, image->height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// One icon on the bus it was given a reference to.
class StatusNotifierItem final : public gtk::StatusNotifierIcon {
public:
    StatusNotifierItem(TrayIconOptions options, std::shared_ptr<DbusMenu> menu, GDBusConnection* bus)
        : options_(std::move(options)), menu_(std::move(menu)), bus_(bus) {
        if (options_.icon_png) image_ = decode_png(*options_.icon_png);
    }
    // GDBus calls none of the handlers below once its subscription, watch or object is gone,
    // and the calls under way end cancelled, which their handlers leave alone.
    ~StatusNotifierItem() override {
        forget_watcher();
        if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        if (server_ != nullptr) g_object_unref(server_);
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
        menu_->on_click = nullptr;
        menu_->on_opening = nullptr;
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    StatusNotifierItem(StatusNotifierItem const&) = delete;
    StatusNotifierItem& operator=(StatusNotifierItem const&) = delete;

    Result<void> start() {
        menu_->on_click = [this](std::string const& id) {
            if (options_.on_menu_event) options_.on_menu_event(id);
        };
        menu_->on_opening = [this] {
            if (options_.on_menu_opening) options_.on_menu_opening();
        };
        if (bus_ == nullptr) return success();  // no session bus: no icon, and nothing to fail
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (node == nullptr) return gerror_failure("cannot describe the tray icon", error);
        static GDBusInterfaceVTable const vtable = {
            &StatusNotifierItem::on_method, &StatusNotifierItem::on_get, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0) return gerror_failure("cannot show the tray icon", error);

        server_ = dbusmenu_server_new(kMenuPath);
        dbusmenu_server_set_root(server_, menu_->root());

        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kWatcherName, kWatcherName, "StatusNotifierItemUnregistered", kWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_item_unregistered, this, nullptr);
        name_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &StatusNotifierItem::on_watcher_appeared,
                                                     &StatusNotifierItem::on_watcher_vanished, this, nullptr);
        return success();
    }

private:
    static Failure gerror_failure(std::string what, GError* error) {
        std::string text = what + ": " + (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        return failure(text);
    }

    // A watcher lists an item registered by its path under the connection's unique name, as
    // ":1.5@/StatusNotifierItem" (GNOME), ":1.5/StatusNotifierItem" (KDE, XFCE, LXQt) or ":1.5".
    static bool lists_item(GVariant* items, std::string_view unique_name) {
        GVariantIter iter;
        g_variant_iter_init(&iter, items);
        gchar const* entry = nullptr;
        while (g_variant_iter_next(&iter, "&s", &entry)) {
            std::string_view const text = entry;
            if (text.substr(0, unique_name.size()) != unique_name) continue;
            if (text.size() == unique_name.size() || text[unique_name.size()] == '/' ||
                text[unique_name.size()] == '@') {
                return true;
            }
        }
        return false;
    }

    // Every call and timer below belongs to the watcher of the moment: they stop with it.
    void forget_watcher() {
        watcher_present_ = false;
        if (check_timer_ != 0) g_source_remove(check_timer_);
        check_timer_ = 0;
        if (watcher_calls_ != nullptr) {
            g_cancellable_cancel(watcher_calls_);
            g_object_unref(watcher_calls_);
            watcher_calls_ = nullptr;
        }
        checking_ = false;
    }

    void register_with_watcher() {
        g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, watcher_calls_,
                               &StatusNotifierItem::on_registered, this);
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        bool const cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        // A refusal is checked like a success: the list tells whether to try again.
        if (!cancelled) static_cast<StatusNotifierItem*>(data)->schedule_check();
    }

    void schedule_check() {
        if (!watcher_present_ || check_timer_ != 0 || checking_) return;
        auto const delay = std::chrono::duration_cast<std::chrono::milliseconds>(options_.recheck_after).count();
        check_timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(delay, 0)),
                                     &StatusNotifierItem::on_check_due, this);
    }

    static gboolean on_check_due(gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->check_timer_ = 0;
        self->checking_ = true;
        g_dbus_connection_call(self->bus_, kWatcherName, kWatcherPath, kProperties, "Get",
                               g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->watcher_calls_,
                               &StatusNotifierItem::on_listed, self);
        return G_SOURCE_REMOVE;
    }

    static void on_listed(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            bool const cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            // A watcher without the list cannot be checked: its word on the registration stands.
            if (!cancelled) static_cast<StatusNotifierItem*>(data)->checking_ = false;
            return;
        }
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->checking_ = false;
        GVariant* items = nullptr;
        g_variant_get(reply, "(v)", &items);
        bool const listed = !g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY) ||
                            lists_item(items, g_dbus_connection_get_unique_name(self->bus_));
        g_variant_unref(items);
        g_variant_unref(reply);
        if (listed) self->reregistrations_ = 0;
        if (listed || self->reregistrations_ >= kMaxReregistrations) return;
        ++self->reregistrations_;
        self->register_with_watcher();
    }

    static void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->forget_watcher();
        self->watcher_present_ = true;
        self->watcher_calls_ = g_cancellable_new();
        self->reregistrations_ = 0;
        self->register_with_watcher();
    }
    static void on_watcher_vanished(GDBusConnection*, gchar const*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->forget_watcher();
    }
    // Whichever item went, ours is checked: a tray that drops it late gets it again too.
    static void on_item_unregistered(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*,
                                     GVariant*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->schedule_check();
    }

    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        using Event = TrayIconEvent;
        std::string_view name = method;
        Event event;
        if (name == "Activate") {
            event = {Event::Kind::click, Event::Button::left};
        } else if (name == "SecondaryActivate") {
            event = {Event::Kind::click, Event::Button::middle};
        } else if (name == "ContextMenu") {
            event = {Event::Kind::click, Event::Button::right};
        } else {  // Scroll
            event = {Event::Kind::move, Event::Button::left};
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (self->options_.on_icon_event) self->options_.on_icon_event(event);
    }

    static GVariant* on_get(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError**,
                            gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        std::string_view name = property;
        auto text = [](std::string const& value) { return g_variant_new_string(value.c_str()); };
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return text(self->options_.id);
        if (name == "Title") return text(self->options_.tooltip);
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return pixmaps(self->image_);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), self->options_.tooltip.c_str(), "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // the icon, overlay, attention and theme names
    }

    TrayIconOptions options_;
    std::shared_ptr<DbusMenu> menu_;
    GDBusConnection* bus_;
    std::optional<Pixmap> image_;
    guint registration_ = 0;
    DbusmenuServer* server_ = nullptr;
    guint subscription_ = 0;
    guint name_watch_ = 0;
    bool watcher_present_ = false;
    GCancellable* watcher_calls_ = nullptr;  // the present watcher's calls
    guint check_timer_ = 0;
    bool checking_ = false;  // a read of the watcher's list is under way
    int reregistrations_ = 0;
};

}  // namespace

namespace gtk {

Result<std::shared_ptr<TrayMenu>> GtkShell::make_tray_menu(std::vector<TrayMenuItem> const& items) {
    auto menu = std::make_shared<DbusMenu>();
    for (auto const& item : items) {
        if (auto added = menu->add(item); !added) return added.failure();
    }
    return std::shared_ptr<TrayMenu>(std::move(menu));
}

Result<void> GtkShell::make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) {
    // Kept for the rest of the process, as the shell promises.
    static auto* icons = new std::vector<std::unique_ptr<StatusNotifierIcon>>();
    GDBusConnection* bus = tray_bus();
    auto icon = show_status_notifier_icon(std::move(options), menu, bus);
    if (bus != nullptr) g_object_unref(bus);
    if (!icon) return icon.failure();
    icons->push_back(std::move(*icon));
    return success();
}

Result<std::unique_ptr<StatusNotifierIcon>> show_status_notifier_icon(TrayIconOptions options,
                                                                      std::shared_ptr<TrayMenu> const& menu,
                                                                      GDBusConnection* bus) {
    auto dbus_menu = std::dynamic_pointer_cast<DbusMenu>(menu);
    if (!dbus_menu) return failure("the tray icon needs a menu made by make_tray_menu");
    if (bus != nullptr) g_object_ref(bus);
    auto icon = std::make_unique<StatusNotifierItem>(std::move(options), std::move(dbus_menu), bus);
    if (auto started = icon->start(); !started) return started.failure();
    return std::unique_ptr<StatusNotifierIcon>(std::move(icon));
}

}  // namespace gtk
}  // namespace vc
