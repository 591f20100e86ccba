// The tray icon as a StatusNotifierItem on the session bus, the protocol that KDE, GNOME's
// AppIndicator extension, XFCE and others host. The item registers with
// org.kde.StatusNotifierWatcher whenever a watcher is there, so a tray that starts (or starts
// again) after the program still gets the icon. Its menu is exported over com.canonical.dbusmenu.
//
// The bus is the one the application registered on; without an application, the session bus
// when one is named in the environment. There is never a bus of our own.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace vc {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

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
    DbusMenu() : root_(dbusmenu_menuitem_new()) {}
    ~DbusMenu() override {
        for (auto& item : items_) g_signal_handler_disconnect(item->item, item->handler);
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

    DbusmenuMenuitem* root_;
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

// One icon, alive until the process ends.
class StatusNotifierItem {
public:
    StatusNotifierItem(TrayIconOptions options, std::shared_ptr<DbusMenu> menu, GDBusConnection* bus)
        : options_(std::move(options)), menu_(std::move(menu)), bus_(bus) {
        if (options_.icon_png) image_ = decode_png(*options_.icon_png);
        static int count = 0;
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    }
    ~StatusNotifierItem() {
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    StatusNotifierItem(StatusNotifierItem const&) = delete;
    StatusNotifierItem& operator=(StatusNotifierItem const&) = delete;

    Result<void> start() {
        menu_->on_click = [this](std::string const& id) {
            if (options_.on_menu_event) options_.on_menu_event(id);
        };
        if (bus_ == nullptr) return success();  // no session bus: no icon, and nothing to fail
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (node == nullptr) return gerror_failure("cannot describe the tray icon", error);
        static GDBusInterfaceVTable const vtable = {&StatusNotifierItem::on_method, &StatusNotifierItem::on_get, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
                                                          &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0) return gerror_failure("cannot show the tray icon", error);

        server_ = dbusmenu_server_new(kMenuPath);
        dbusmenu_server_set_root(server_, menu_->root());

        g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &StatusNotifierItem::on_name_acquired,
                                     &StatusNotifierItem::on_name_lost, this, nullptr);
        g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierItem::on_watcher_appeared,
                                       &StatusNotifierItem::on_watcher_vanished, this, nullptr);
        return success();
    }

private:
    static Failure gerror_failure(std::string what, GError* error) {
        std::string text = what + ": " + (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        return failure(text);
    }

    // Registers once the item owns its name and a watcher is there; again for every watcher
    // that comes later.
    void register_with_watcher() {
        if (!name_owned_ || !watcher_present_) return;
        g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }

    static void on_name_acquired(GDBusConnection*, gchar const*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->name_owned_ = true;
        self->register_with_watcher();
    }
    static void on_name_lost(GDBusConnection*, gchar const*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->name_owned_ = false;
    }
    static void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->watcher_present_ = true;
        self->register_with_watcher();
    }
    static void on_watcher_vanished(GDBusConnection*, gchar const*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
    }

    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        using Event = TrayIconEvent;
        std::string_view name = method;
        Event event;
        if (name == "Activate") {
            event = {Event::Kind::click, Event::Button::left, Event::State::up};
        } else if (name == "SecondaryActivate") {
            event = {Event::Kind::click, Event::Button::middle, Event::State::up};
        } else if (name == "ContextMenu") {
            event = {Event::Kind::click, Event::Button::right, Event::State::up};
        } else {  // Scroll
            event = {Event::Kind::move, Event::Button::left, Event::State::up};
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (self->options_.on_icon_event) self->options_.on_icon_event(event);
    }

    static GVariant* on_get(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property,
                            GError**, gpointer data) {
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
    std::string bus_name_;
    guint registration_ = 0;
    DbusmenuServer* server_ = nullptr;
    bool name_owned_ = false;
    bool watcher_present_ = false;
};

}  // namespace

namespace gtk {

Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items) {
    auto menu = std::make_shared<DbusMenu>();
    for (auto const& item : items) {
        if (auto added = menu->add(item); !added) return added.failure();
    }
    return std::shared_ptr<TrayMenu>(std::move(menu));
}

Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) {
    auto dbus_menu = std::dynamic_pointer_cast<DbusMenu>(menu);
    if (!dbus_menu) return failure("the tray icon needs a menu made by make_tray_menu");
    // Kept for the rest of the process, as the protocol's callbacks point at it.
    static auto* icons = new std::vector<std::unique_ptr<StatusNotifierItem>>();
    auto icon = std::make_unique<StatusNotifierItem>(std::move(options), std::move(dbus_menu), tray_bus());
    if (auto started = icon->start(); !started) return started;
    icons->push_back(std::move(icon));
    return success();
}

}  // namespace gtk
}  // namespace vc
