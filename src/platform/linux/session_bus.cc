#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace platform {

bool call_session_bus(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, std::chrono::milliseconds limit, bool auto_start) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, interface, method, parameters, nullptr,
      auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<gint>(limit.count()), nullptr, &error);
  g_object_unref(bus);
  g_clear_error(&error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace platform
