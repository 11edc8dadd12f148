#include "platform/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <mutex>

#include "platform/linux/session_bus.h"

namespace platform {
namespace {

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "Unknown error";
  if (error) g_error_free(error);
  return text;
}

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  // There is no permission prompt on this desktop: notifications may be shown
  // exactly when a notification server answers.
  Result<bool> authorize() override {
    std::lock_guard lock(mutex_);
    if (!ensure_initialised()) return fail("Could not connect to the notification service");
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec_version = nullptr;
    const gboolean answered = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return answered == TRUE;
  }

  Result<bool> status(std::chrono::milliseconds limit) override {
    return call_session_bus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "GetServerInformation", nullptr, limit,
                            true);
  }

  Status post(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    if (!ensure_initialised()) return fail("Could not connect to the notification service");
    // Servers that advertise body markup would otherwise read "<b>" or "&" in a
    // title or file name as markup.
    std::string body = notification.body;
    if (server_reads_body_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n =
        notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
    if (notification.sound) {
      notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
    } else {
      notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) return fail(take_error(error));
    return {};
  }

 private:
  // Called with mutex_ held: libnotify's shared proxy is not made for
  // concurrent first use, and notifications are rare enough to go one by one.
  bool ensure_initialised() {
    if (notify_is_initted()) return true;
    return notify_init(app_name_.c_str()) == TRUE;
  }

  static bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* item = caps; item != nullptr; item = item->next) {
      if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
  }

  std::mutex mutex_;
  std::string app_name_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace platform
