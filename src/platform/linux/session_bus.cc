/*
 * Makes blocking method calls on the session bus and turns a GError into an Error whose kind
 * separates cancellation from every other failure. The struct form hands back the reply; the plain
 * form reports only whether one arrived.
 */
#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <string>

namespace platform {
namespace {

Error take_error(GError* error) {
  // g_error_matches is false for a null error, so a missing GError counts as Failed.
  const ErrorKind kind = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                             ? ErrorKind::Cancelled
                             : ErrorKind::Failed;
  std::string text = error && error->message ? error->message : "No answer on the session bus";
  g_clear_error(&error);
  return Error(std::move(text), kind);
}

}  // namespace

void VariantUnref::operator()(GVariant* value) const {
  if (value) g_variant_unref(value);
}

Result<BusReply> call_session_bus(const BusCall& call, GCancellable* cancellable) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (!bus) {
    // Without a bus the call never takes the floating parameters, so they are sunk and freed here.
    if (call.parameters) g_variant_unref(g_variant_ref_sink(call.parameters));
    return fail(take_error(error));
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, call.name, call.path, call.interface, call.method, call.parameters,
      call.reply_type ? G_VARIANT_TYPE(call.reply_type) : nullptr,
      call.auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<gint>(call.limit.count()), cancellable, &error);
  // g_bus_get_sync returned a reference to the shared connection; only that reference is dropped.
  g_object_unref(bus);
  if (!reply) return fail(take_error(error));
  return BusReply(reply);
}

bool call_session_bus(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, std::chrono::milliseconds limit, bool auto_start) {
  // No reply type is given, so any reply shape counts as an answer; the reply itself is discarded.
  return call_session_bus(BusCall{.name = name,
                                  .path = path,
                                  .interface = interface,
                                  .method = method,
                                  .parameters = parameters,
                                  .limit = limit,
                                  .auto_start = auto_start},
                          nullptr)
      .has_value();
}

}  // namespace platform
