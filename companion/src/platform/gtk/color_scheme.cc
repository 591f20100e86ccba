#include "platform/gtk/color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

namespace vc::gtk {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";
// The setting's values: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr guint32 kPreferDark = 1;
// The portal may be started for the call; a window waits this long for it at most.
constexpr gint kReadTimeoutMs = 2000;

// Read answers the value inside a variant, and some portals wrap it once more.
void apply(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        gboolean dark = g_variant_get_uint32(inner) == kPreferDark ? TRUE : FALSE;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters,
                        gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    gchar const* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
    if (std::strcmp(key, kColorScheme) == 0) apply(value);
    g_variant_unref(value);
}

}  // namespace

void follow_color_scheme(GDBusConnection* bus) {
    if (bus == nullptr) return;
    // Subscribed before reading, so that a change made meanwhile is not missed.
    g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    GVariant* answer = g_dbus_connection_call_sync(
        bus, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kAppearance, kColorScheme),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, nullptr);
    if (answer == nullptr) return;  // no portal, or it does not know the setting
    GVariant* value = g_variant_get_child_value(answer, 0);
    apply(value);
    g_variant_unref(value);
    g_variant_unref(answer);
}

}  // namespace vc::gtk
