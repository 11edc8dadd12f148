/*
 * Posts desktop notifications by calling the org.freedesktop.Notifications methods directly on the
 * session bus, each call bounded by a time limit and interruptible through one shared cancellable.
 * Every bus request in DbusNotifier goes through call(), which refuses work once stop() has
 * cancelled that cancellable and reports any cancellation as the same closing error. authorize and
 * status probe the server with GetServerInformation. post first asks GetCapabilities whether the
 * server reads body markup, escapes the body if so, then sends Notify with sound hints. Text is
 * made valid UTF-8 before it goes into any GVariant.
 */
#include "platform/linux/notifier_dbus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/session_bus.h"

namespace platform {
namespace {

// Error text for every call refused or interrupted after stop(), so callers see one message
// wherever the cancellation landed.
constexpr std::string_view kStopped = "Mivra is closing";
constexpr const char* kSoundName = "message-new-instant";

// GVariant strings must be UTF-8; a stray byte in a file name must not cost
// the whole notification.
std::string valid_text(const std::string& text) {
  // Invalid byte sequences become replacement characters instead of failing, so the rest of the
  // text survives; it is copied out before g_free.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

std::string escape_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// The hints come back as a floating dictionary that the "@a{sv}" slot in post's g_variant_new
// takes over.
GVariant* sound_hints(bool sound) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  if (sound) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kSoundName));
  } else {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  // Lets the desktop tie the notification to this application's window.
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  return g_variant_builder_end(&hints);
}

class DbusNotifier : public Notifier {
 public:
  DbusNotifier(std::string app_name, std::chrono::milliseconds call_limit)
      : app_name_(valid_text(app_name)), call_limit_(call_limit), stop_(g_cancellable_new()) {}
  ~DbusNotifier() override { g_object_unref(stop_); }
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  // There is no permission prompt on this desktop: notifications may be shown
  // exactly when a notification server answers.
  Result<bool> authorize() override { return server_answers(call_limit_); }

  Result<bool> status(std::chrono::milliseconds limit) override {
    return server_answers(std::min(limit, call_limit_));
  }

  Status post(const Notification& notification) override {
    Result<bool> markup = server_reads_body_markup();
    if (!markup) return fail(markup.error());
    const std::string title = valid_text(notification.title);
    std::string body = valid_text(notification.body);
    // Servers that advertise body markup would otherwise read "<b>" or "&" in a
    // title or file name as markup.
    if (*markup) body = escape_markup(body);
    // Notify arguments in order: app name, replaces-id 0 (always a new notification), no icon,
    // summary, body, no actions, hints, and expire timeout -1 (the server's default); the "(u)"
    // reply is the new id, which is not kept.
    Result<BusReply> shown =
        call("Notify", "(u)",
             g_variant_new("(susss^as@a{sv}i)", app_name_.c_str(), 0u, "", title.c_str(),
                           body.c_str(), kNoActions, sound_hints(notification.sound), -1),
             call_limit_);
    if (!shown) return fail(shown.error());
    return {};
  }

  void stop() override { g_cancellable_cancel(stop_); }

 private:
  // Null-terminated empty list for the "^as" actions argument.
  static constexpr const gchar* kNoActions[] = {nullptr};

  Result<BusReply> call(const char* method, const char* reply_type, GVariant* parameters,
                        std::chrono::milliseconds limit) {
    // The floating parameters must be consumed even when no call is made; ref_sink then unref
    // frees them, as the bus call would have.
    if (g_cancellable_is_cancelled(stop_)) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return fail(std::string(kStopped), ErrorKind::Cancelled);
    }
    Result<BusReply> reply = call_session_bus(BusCall{.name = "org.freedesktop.Notifications",
                                                      .path = "/org/freedesktop/Notifications",
                                                      .interface = "org.freedesktop.Notifications",
                                                      .method = method,
                                                      .parameters = parameters,
                                                      .reply_type = reply_type,
                                                      .limit = limit},
                                              stop_);
    // A cancellation seen by the bus is rewritten to the same stop message; every other failure
    // passes through unchanged.
    if (!reply && reply.error().kind() == ErrorKind::Cancelled) {
      return fail(std::string(kStopped), ErrorKind::Cancelled);
    }
    return reply;
  }

  // Any answer counts; only a stop is an error.
  Result<bool> server_answers(std::chrono::milliseconds limit) {
    Result<BusReply> info = call("GetServerInformation", "(ssss)", nullptr, limit);
    // For example, a timeout or an absent server is Failed and yields false rather than an error.
    if (!info && info.error().kind() == ErrorKind::Cancelled) return fail(info.error());
    return info.has_value();
  }

  // A server that does not say counts as one without markup.
  Result<bool> server_reads_body_markup() {
    Result<BusReply> caps = call("GetCapabilities", "(as)", nullptr, call_limit_);
    if (!caps) {
      if (caps.error().kind() == ErrorKind::Cancelled) return fail(caps.error());
      return false;
    }
    const gchar** names = nullptr;
    // "^a&s" borrows the strings from the reply, so only the array itself is freed; caps keeps the
    // reply alive until after that.
    g_variant_get(caps->get(), "(^a&s)", &names);
    const bool markup = names && g_strv_contains(names, "body-markup");
    g_free(names);
    return markup;
  }

  const std::string app_name_;
  const std::chrono::milliseconds call_limit_;
  // Created with the object, cancelled by stop() and released in the destructor.
  GCancellable* const stop_;
};

}  // namespace

std::shared_ptr<Notifier> make_dbus_notifier(std::string app_name,
                                             std::chrono::milliseconds call_limit) {
  return std::make_shared<DbusNotifier>(std::move(app_name), call_limit);
}

}  // namespace platform
