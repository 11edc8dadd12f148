/*
 * Ties new launches to the running copy over the session bus through the standard application
 * interface. A new copy calls activate_running_copy to send Activate to the owner of the app id's
 * bus name; the running copy has called serve_activation, which owns that name and, once the bus
 * is acquired, registers an object at the path derived from the app id. Each Activate hands the
 * launcher's startup id to the display before on_activate runs, then ends the launch feedback.
 */
#include "platform/linux/app_activation.h"
// Before Xlib, which defines Status as a macro.
#include "platform/linux/session_bus.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>

namespace platform {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// "app.mivra.desktop" -> "/app/mivra/desktop"
std::string object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  std::ranges::replace(path, '.', '/');
  // Bus object paths allow only letters, digits and underscores between slashes, so "my-app.x"
  // becomes "/my_app/x".
  std::ranges::replace(path, '-', '_');
  return path;
}

// The launch's startup id (X11) or activation token (Wayland) from a
// launcher's platform data; empty when it sent none.
std::string startup_id(GVariant* platform_data) {
  const gchar* id = nullptr;
  // The first key found wins, so a Wayland token comes before an X11 id; "&s" points into
  // platform_data and is copied into the returned string.
  if (g_variant_lookup(platform_data, "activation-token", "&s", &id) ||
      g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id)) {
    return id;
  }
  return {};
}

// The window shown next carries the launch's id, so the window manager gives
// it the focus the user asked for.
void adopt_startup_id(const std::string& id) {
  GdkDisplay* display = gdk_display_get_default();
  // Each branch below acts only on a display of its own kind.
  if (id.empty() || !display) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, id.c_str());
  }
#endif
}

struct Served {
  std::string path;
  std::function<void()> on_activate;
  GDBusNodeInfo* node = nullptr;
};

// One Activate: the window shows as the launch that sent it asked.
void answer_activate(const Served& served, GVariant* parameters) {
  // The id is copied before the variant is released, and handed to the display before on_activate
  // so the window shown there carries it.
  GVariant* platform_data = g_variant_get_child_value(parameters, 0);
  const std::string id = startup_id(platform_data);
  g_variant_unref(platform_data);
  adopt_startup_id(id);
  if (served.on_activate) served.on_activate();
  // Ends the launcher's startup feedback (its busy cursor).
  if (!id.empty()) gdk_notify_startup_complete();
}

}  // namespace

bool activate_running_copy(const std::string& app_id, std::chrono::milliseconds limit) {
  // The platform data sent is empty, so the receiving copy finds no startup id and shows its
  // window without one.
  return call_session_bus(
      app_id.c_str(), object_path(app_id).c_str(), kInterface, "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), limit,
      false);
}

void serve_activation(const std::string& app_id, std::function<void()> on_activate) {
  auto* served = new Served{object_path(app_id), std::move(on_activate)};  // for the process
  served->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // When the interface description cannot be parsed, no name is owned and this copy answers no
  // launches.
  if (!served->node) return;
  g_bus_own_name(
      G_BUS_TYPE_SESSION, app_id.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* served = static_cast<Served*>(data);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
              auto* served = static_cast<Served*>(data);
              // Only Activate is served; Open and ActivateAction, though declared, answer
              // NotSupported like any other method.
              if (g_strcmp0(method, "Activate") == 0) {
                answer_activate(*served, parameters);
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
              }
              g_dbus_method_invocation_return_dbus_error(
                  invocation, "org.freedesktop.DBus.Error.NotSupported", "Not supported");
            },
            nullptr,
            nullptr,
            {}};
        // The vtable is static and served lives for the process, so both outlive the registered
        // object.
        g_dbus_connection_register_object(bus, served->path.c_str(), served->node->interfaces[0],
                                          &vtable, served, nullptr, nullptr);
      },
      nullptr, nullptr, served, nullptr);
}

}  // namespace platform
