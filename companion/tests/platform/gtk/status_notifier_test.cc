// The tray icon's backend on a private session bus, seen from a second connection that plays
// the desktop's tray: a StatusNotifierWatcher that records registrations and lists or drops
// items as real trays do, and a host that reads the item's properties and menu and clicks.
// Each test shows an icon of its own and takes it down at its end.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/status_notifier.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using Event = TrayIconEvent;

constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
  </interface>
</node>)xml";
constexpr char kItemPath[] = "/StatusNotifierItem";

// Runs the default main context until `done` holds; false after `limit`, 20 s by default (a
// broken build, not a slow machine: every step here takes a few round trips on a local bus).
bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// A method call from the host's connection, answered while this thread runs the item's side.
GVariant* call(GDBusConnection* bus, std::string const& service, char const* path, char const* interface,
               char const* method, GVariant* parameters, std::string* error_text = nullptr) {
    struct Reply {
        GVariant* value = nullptr;
        std::string error;
        bool done = false;
    } reply;
    g_dbus_connection_call(
        bus, service.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Reply*>(data);
            GError* error = nullptr;
            r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error != nullptr) {
                r->error = error->message;
                g_error_free(error);
            }
            r->done = true;
        },
        &reply);
    EXPECT_TRUE(run_until([&] { return reply.done; })) << method;
    if (error_text != nullptr) *error_text = reply.error;
    EXPECT_TRUE(reply.value != nullptr || error_text != nullptr) << method << ": " << reply.error;
    return reply.value;
}

// What the test's watcher does with a registration.
enum class Watcher {
    keeps,            // lists every item
    drops_bus_names,  // as GNOME's AppIndicator extension: an item registered by a bus name is gone soon after
    forgets_first,    // answers the first registration but never lists it, and says nothing
    lists_nothing,    // answers every registration, lists none
};

struct Registration {
    std::string service;  // what the item gave: its object path or a bus name
    std::string sender;   // the item's connection
};

// The desktop's side: a second connection to the same bus.
struct Host {
    GDBusConnection* bus = nullptr;
    guint object = 0;
    guint owner = 0;
    bool owned = false;
    Watcher behaviour = Watcher::keeps;
    std::vector<Registration> registered;  // by the watcher of the moment
    std::vector<std::string> listed;       // its RegisteredStatusNotifierItems
    int list_reads = 0;                    // how often that list was read

    explicit Host(char const* address) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Host() {
        stop_watcher();
        g_object_unref(bus);
    }

    void start_watcher(Watcher how = Watcher::keeps) {
        behaviour = how;
        registered.clear();
        listed.clear();
        list_reads = 0;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static GDBusInterfaceVTable const vtable = {
            [](GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                gchar const* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
                static_cast<Host*>(data)->take(service, sender);
            },
            [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GError**,
               gpointer data) -> GVariant* {
                auto* self = static_cast<Host*>(data);
                ++self->list_reads;
                std::vector<gchar const*> entries;
                for (auto const& entry : self->listed) entries.push_back(entry.c_str());
                return g_variant_new_strv(entries.data(), static_cast<gssize>(entries.size()));
            },
            nullptr,
            {}};
        object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                   nullptr, nullptr);
        g_dbus_node_info_unref(node);
        owner = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gpointer data) { static_cast<Host*>(data)->owned = true; }, nullptr,
            this, nullptr);
        ASSERT_TRUE(run_until([&] { return owned; }));
    }
    void stop_watcher() {
        if (owner != 0) g_bus_unown_name(owner);
        if (object != 0) g_dbus_connection_unregister_object(bus, object);
        owner = object = 0;
        owned = false;
    }

    // Listed as GNOME lists them: a path registration under its sender, a bus name as it is.
    void take(std::string const& service, std::string const& sender) {
        registered.push_back({service, sender});
        std::string const entry = service.starts_with('/') ? sender + "@" + service : service;
        bool const first = registered.size() == 1;
        if (behaviour == Watcher::lists_nothing || (behaviour == Watcher::forgets_first && first)) return;
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) listed.push_back(entry);
        if (behaviour == Watcher::drops_bus_names && !service.starts_with('/')) drop_all();
    }
    // Every listed item gone, each with the watcher's signal.
    void drop_all() {
        for (auto const& entry : listed) unregistered(entry);
        listed.clear();
    }
    // Another item gone, or one that was never listed.
    void unregistered(std::string const& entry) {
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemUnregistered", g_variant_new("(s)", entry.c_str()), nullptr);
    }

    // Once the watcher of the moment has taken `count` registrations: false if it takes more.
    bool registrations(std::size_t count) {
        return run_until([&] { return registered.size() >= count; }) && registered.size() == count;
    }
    bool reads(int count) {
        return run_until([&] { return list_reads >= count; });
    }

    GVariant* property(std::string const& service, char const* name) {
        GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string text_property(std::string const& service, char const* name) {
        GVariant* value = property(service, name);
        std::string text = value ? g_variant_get_string(value, nullptr) : "<none>";
        if (value) g_variant_unref(value);
        return text;
    }
};

struct ShownItem {
    int id = 0;
    std::string type = "standard", label, toggle_type;
    int toggle_state = -1;
    bool enabled = true;
};

// The menu as a host lays it out: GetLayout of the root, one level down.
std::vector<ShownItem> layout(Host& host, std::string const& service) {
    std::vector<ShownItem> items;
    std::string error;
    GVariant* reply = nullptr;
    // The menu is exported once its server has the bus, a main-loop turn after the icon.
    EXPECT_TRUE(run_until([&] {
        reply = call(host.bus, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
        return reply != nullptr;
    })) << error;
    if (reply == nullptr) return items;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        ShownItem item;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
        gchar const* text = nullptr;
        if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
        if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
        if (g_variant_lookup(props, "toggle-type", "&s", &text)) item.toggle_type = text;
        g_variant_lookup(props, "toggle-state", "i", &item.toggle_state);
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
        items.push_back(item);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
}

// A 2 by 1 PNG: a half-transparent dark pixel and an opaque red one.
std::string two_pixel_png() {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    guchar const rgba[] = {0x10, 0x20, 0x30, 0x80, 0xff, 0x00, 0x00, 0xff};
    std::copy(std::begin(rgba), std::end(rgba), pixels);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr));
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(image);
    return png;
}

// The private session bus, up for the whole program: GTestDBus goes down only once the
// session connection is gone, and GLib keeps that one.
struct TestBus {
    GTestDBus* dbus = nullptr;
    GDBusConnection* session = nullptr;
    char const* address() const { return g_test_dbus_get_bus_address(dbus); }
};

TestBus const& test_bus() {
    static TestBus const* bus = [] {
        auto* made = new TestBus;
        made->dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(made->dbus);
        made->session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return made;
    }();
    return *bus;
}

// The item under test on the session connection, as the shell shows it; taken down with this.
struct TestItem {
    std::unique_ptr<DesktopShell> shell = make_gtk_shell();
    std::shared_ptr<TrayMenu> menu;
    std::vector<std::string> clicked;
    std::vector<Event> events;
    int openings = 0;                               // of the menu, as the tray tells them
    std::unique_ptr<gtk::StatusNotifierIcon> icon;  // last: it goes before what its callbacks fill

    explicit TestItem(std::chrono::milliseconds recheck_after = std::chrono::milliseconds(20)) {
        auto made = shell->make_tray_menu({
            {"open", "Open", TrayMenuItem::Kind::plain},
            {"snake_case", "Snake_case", TrayMenuItem::Kind::plain, false},
            {"pause", "Pause uploads", TrayMenuItem::Kind::check},
            {"", "", TrayMenuItem::Kind::separator},
            {"quit", "Quit", TrayMenuItem::Kind::plain},
        });
        EXPECT_TRUE(made) << made.error();
        if (!made) return;
        menu = *made;
        static std::string const png = two_pixel_png();
        TrayIconOptions options{"main",
                                "Velmora Companion",
                                png,
                                false,
                                [this](std::string const& id) { clicked.push_back(id); },
                                [this](Event const& event) { events.push_back(event); },
                                recheck_after,
                                [this] { ++openings; }};
        auto shown = gtk::show_status_notifier_icon(std::move(options), menu, test_bus().session);
        EXPECT_TRUE(shown) << shown.error();
        if (shown) icon = std::move(*shown);
    }
    TestItem(TestItem const&) = delete;
    TestItem& operator=(TestItem const&) = delete;
};

TEST(StatusNotifierItem, RegistersShowsItsMenuAndReportsClicks) {
    TestItem item;
    ASSERT_TRUE(item.icon);
    auto& menu = item.menu;
    auto& clicked = item.clicked;
    auto& events = item.events;
    ASSERT_TRUE(menu->set_checked("pause", false));
    {
        Host host(test_bus().address());
        ASSERT_NE(host.bus, nullptr);

        // No watcher yet: the item waits. One that appears later gets it, and so does one that
        // goes away and comes back. It registers by its object path, so the watcher knows it
        // by its connection.
        host.start_watcher();
        ASSERT_TRUE(run_until([&] { return host.registered.size() == 1; }));
        EXPECT_EQ(host.registered[0].service, kItemPath);
        std::string const service = host.registered[0].sender;
        host.stop_watcher();
        host.start_watcher();
        ASSERT_TRUE(run_until([&] { return host.registered.size() == 1; }));
        EXPECT_EQ(host.registered[0].service, kItemPath);
        EXPECT_EQ(host.registered[0].sender, service);

        EXPECT_EQ(host.text_property(service, "Id"), "main");
        EXPECT_EQ(host.text_property(service, "Title"), "Velmora Companion");
        EXPECT_EQ(host.text_property(service, "Status"), "Active");
        EXPECT_EQ(host.text_property(service, "Category"), "ApplicationStatus");
        GVariant* value = host.property(service, "ItemIsMenu");
        ASSERT_NE(value, nullptr);
        EXPECT_FALSE(g_variant_get_boolean(value));
        g_variant_unref(value);
        value = host.property(service, "Menu");
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(g_variant_get_string(value, nullptr), "/MenuBar");
        g_variant_unref(value);
        value = host.property(service, "ToolTip");
        ASSERT_NE(value, nullptr);
        gchar const* title = nullptr;
        g_variant_get_child(value, 2, "&s", &title);
        EXPECT_STREQ(title, "Velmora Companion");
        g_variant_unref(value);

        value = host.property(service, "IconPixmap");
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(g_variant_n_children(value), 1u);
        gint width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(value, 0, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 1);
        gsize size = 0;
        auto const* argb = static_cast<guchar const*>(g_variant_get_fixed_array(bytes, &size, 1));
        EXPECT_EQ(std::vector<guchar>(argb, argb + size),
                  (std::vector<guchar>{0x80, 0x10, 0x20, 0x30, 0xff, 0xff, 0x00, 0x00}));
        g_variant_unref(bytes);
        g_variant_unref(value);

        auto items = layout(host, service);
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(items[0].label, "Open");
        EXPECT_EQ(items[1].label, "Snake__case") << "a literal underscore is no access key";
        EXPECT_FALSE(items[1].enabled);
        EXPECT_EQ(items[2].label, "Pause uploads");
        EXPECT_EQ(items[2].toggle_type, "checkmark");
        EXPECT_EQ(items[2].toggle_state, 0);
        EXPECT_EQ(items[3].type, "separator");
        EXPECT_EQ(items[4].label, "Quit");
        EXPECT_EQ(items[0].toggle_type, "");

        ASSERT_TRUE(menu->set_checked("pause", true));
        EXPECT_EQ(layout(host, service)[2].toggle_state, 1);
        EXPECT_FALSE(menu->set_checked("open", true)) << "not a check item";
        EXPECT_FALSE(menu->set_checked("nope", true));

        for (int id : {items[4].id, items[2].id, items[0].id}) {
            GVariant* done = call(host.bus, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
            if (done) g_variant_unref(done);
        }
        ASSERT_TRUE(run_until([&] { return clicked.size() == 3; }));
        EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "pause", "open"}));
        EXPECT_EQ(item.openings, 0);

        // The tray opens the menu: it asks for the menu's update, then tells that it opened it;
        // each is an opening. It closing the menu, or a click, is none.
        auto menu_call = [&](char const* method, GVariant* parameters) {
            GVariant* done = call(host.bus, service, "/MenuBar", "com.canonical.dbusmenu", method, parameters);
            if (done) g_variant_unref(done);
        };
        auto event = [](int id, char const* name) {
            return g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u);
        };
        menu_call("AboutToShow", g_variant_new("(i)", 0));
        ASSERT_TRUE(run_until([&] { return item.openings == 1; }));
        menu_call("Event", event(0, "opened"));
        ASSERT_TRUE(run_until([&] { return item.openings == 2; }));
        menu_call("Event", event(items[0].id, "clicked"));
        menu_call("Event", event(0, "closed"));
        menu_call("Event", event(items[4].id, "clicked"));  // after the others
        ASSERT_TRUE(run_until([&] { return clicked.size() == 5; }));
        EXPECT_EQ(item.openings, 2);

        struct Click {
            char const* method;
            GVariant* parameters;
            Event expected;
        };
        Click const clicks[] = {
            {"Activate", g_variant_new("(ii)", 10, 20), {Event::Kind::click, Event::Button::left}},
            {"SecondaryActivate", g_variant_new("(ii)", 10, 20), {Event::Kind::click, Event::Button::middle}},
            {"ContextMenu", g_variant_new("(ii)", 10, 20), {Event::Kind::click, Event::Button::right}},
            {"Scroll", g_variant_new("(is)", 120, "vertical"), {Event::Kind::move, Event::Button::left}},
        };
        for (auto const& click : clicks) {
            events.clear();
            GVariant* done = call(host.bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", click.method,
                                  click.parameters);
            if (done) g_variant_unref(done);
            ASSERT_TRUE(run_until([&] { return !events.empty(); })) << click.method;
            EXPECT_EQ(events.size(), 1u) << click.method;
            EXPECT_EQ(events[0].kind, click.expected.kind) << click.method;
            EXPECT_EQ(events[0].button, click.expected.button) << click.method;
        }
    }
}

TEST(StatusNotifierItem, RegistersAgainWhileTheWatcherDoesNotListIt) {
    TestItem item;
    ASSERT_TRUE(item.icon);
    Host host(test_bus().address());
    ASSERT_NE(host.bus, nullptr);
    auto registered = [&](std::size_t count) { return host.registrations(count); };
    auto read = [&](int count) { return host.reads(count); };

    // A watcher that loses items registered by a bus name keeps this one: it is checked, found
    // and left alone.
    host.start_watcher(Watcher::drops_bus_names);
    ASSERT_TRUE(read(1));
    ASSERT_EQ(host.registered.size(), 1u);
    std::string const sender = host.registered[0].sender;
    EXPECT_EQ(host.registered[0].service, kItemPath);
    EXPECT_EQ(host.listed, std::vector<std::string>{sender + "@" + kItemPath});
    EXPECT_EQ(host.text_property(sender, "Id"), "main");  // the item's answer comes after any new call
    EXPECT_EQ(host.registered.size(), 1u);

    // Dropped later, with the watcher's word for it: registered again.
    host.drop_all();
    ASSERT_TRUE(registered(2));
    ASSERT_TRUE(read(2));
    EXPECT_EQ(host.listed.size(), 1u);

    // Dropped without a word: found missing a little later and registered again, then left alone.
    host.stop_watcher();
    host.start_watcher(Watcher::forgets_first);
    ASSERT_TRUE(registered(2));
    ASSERT_TRUE(read(2));
    EXPECT_EQ(host.text_property(sender, "Id"), "main");
    EXPECT_EQ(host.registered.size(), 2u);
    EXPECT_EQ(host.listed.size(), 1u);

    // A watcher that never lists it gets a bounded number of tries, and the word that some
    // item went brings no more; a new watcher gets it again.
    host.stop_watcher();
    host.start_watcher(Watcher::lists_nothing);
    ASSERT_TRUE(read(6));
    run_until([] { return false; }, std::chrono::milliseconds(200));  // ten checks' worth
    EXPECT_EQ(host.registered.size(), 6u) << "the first registration and five more";
    EXPECT_EQ(host.list_reads, 6);
    for (int signal = 1; signal <= 3; ++signal) {
        host.unregistered(":1.99@/StatusNotifierItem");
        ASSERT_TRUE(read(6 + signal));
    }
    EXPECT_EQ(host.text_property(sender, "Id"), "main");
    EXPECT_EQ(host.registered.size(), 6u);
    host.stop_watcher();
    host.start_watcher(Watcher::keeps);
    ASSERT_TRUE(read(1));
    EXPECT_EQ(host.registered.size(), 1u);
}

// A tray that drops the item again and again, saying so each time: each drop is answered, as
// an item the tray has listed again has its whole allowance for the next drop.
TEST(StatusNotifierItem, EveryDropIsAnsweredByARegistration) {
    TestItem item;
    ASSERT_TRUE(item.icon);
    Host host(test_bus().address());
    host.start_watcher(Watcher::keeps);
    ASSERT_TRUE(host.reads(1));
    ASSERT_EQ(host.registered.size(), 1u);
    for (std::size_t drop = 1; drop <= 8; ++drop) {
        host.drop_all();
        // Found missing, registered again, then found listed.
        ASSERT_TRUE(host.registrations(1 + drop)) << "drop " << drop;
        ASSERT_TRUE(host.reads(static_cast<int>(1 + 2 * drop))) << "drop " << drop;
        EXPECT_EQ(host.listed.size(), 1u);
    }
}

// An icon taken down leaves nothing behind: nothing of it answers on the bus, and none of its
// callbacks runs later, for a click, the watcher's word, a new watcher or a check that was due.
TEST(StatusNotifierItem, TakenDownLeavesNothingBehind) {
    Host host(test_bus().address());
    host.start_watcher(Watcher::keeps);
    // Gone before the bus has answered any of its calls. (libdbusmenu may warn that the menu's
    // path is taken: its server finishes its lookup of the bus on another thread, and that of
    // the next icon may end first.)
    { TestItem at_once; }
    TestItem item(std::chrono::seconds(1));
    ASSERT_TRUE(item.icon);
    ASSERT_TRUE(host.registrations(1));
    std::string const sender = host.registered[0].sender;
    auto const items = layout(host, sender);
    ASSERT_EQ(items.size(), 5u);
    ASSERT_EQ(host.list_reads, 0) << "the check is still due";

    item.icon.reset();
    auto answered = [&](char const* path, char const* interface, char const* method, GVariant* parameters) {
        std::string error;
        GVariant* reply = call(host.bus, sender, path, interface, method, parameters, &error);
        if (reply != nullptr) g_variant_unref(reply);
        return reply != nullptr;
    };
    EXPECT_FALSE(answered(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id")));
    EXPECT_FALSE(answered(kItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)));
    EXPECT_FALSE(answered("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
    EXPECT_FALSE(answered("/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", items[0].id, "clicked", g_variant_new_int32(0), 0u)));
    EXPECT_FALSE(answered("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)));
    host.drop_all();
    host.stop_watcher();
    host.start_watcher(Watcher::keeps);
    run_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(host.registered.empty());
    EXPECT_EQ(host.list_reads, 0);
    EXPECT_TRUE(item.events.empty());
    EXPECT_TRUE(item.clicked.empty());
    EXPECT_EQ(item.openings, 0);

    // Its paths are free again: a new icon takes them.
    TestItem again;
    ASSERT_TRUE(again.icon);
    ASSERT_TRUE(host.registrations(1));
    EXPECT_EQ(host.text_property(sender, "Id"), "main");
    EXPECT_EQ(layout(host, sender).size(), 5u);
}

TEST(StatusNotifierItem, NoSessionBusIsNoFailure) {
    test::EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test::EnvGuard no_x("DISPLAY", std::nullopt);  // no X11 autolaunch of a bus either
    auto shell = make_gtk_shell();
    auto menu = shell->make_tray_menu({{"pause", "Pause uploads", TrayMenuItem::Kind::check}});
    ASSERT_TRUE(menu) << menu.error();
    std::string const not_png = "not an image";
    ASSERT_TRUE(shell->make_tray_icon({"main", "Velmora Companion", not_png, false, {}, {}}, *menu));
    EXPECT_TRUE((*menu)->set_checked("pause", true));
}

}  // namespace
}  // namespace vc
