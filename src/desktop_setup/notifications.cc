/*
 * Keeps the notifications switch in the settings store in step with the desktop's permission.
 * request_notifications asks the notifier and greets once allowed. set_notifications asks first
 * when turning on, stores the choice, then opens the desktop settings when permission was refused.
 */
#include "desktop_setup/notifications.h"

#include <string>

#include "store/settings.h"

namespace desktop_setup {

bool notifications_enabled(const platform::AppHandle& app) {
  Result<std::shared_ptr<settings::SettingsStore>> store = app.settings->open();
  // A store that fails to open reads as off.
  return store && settings::is_on(**store, settings::kNotifications);
}

Result<bool> request_notifications(const platform::AppHandle& app) {
  if (!app.notifier) return fail(std::string("Notifications are not available"));
  auto authorized = app.notifier->authorize();
  if (!authorized) return fail(authorized.error());
  // A refusal is an answer, not an error: false, with nothing posted.
  if (!*authorized) return false;
  Status posted = app.notifier->post(platform::Notification{
      .title = std::string(kGreetingTitle),
      .body = std::string(kGreetingBody),
      .sound = false,
  });
  if (!posted) return fail(posted.error());
  return true;
}

namespace {

// The set-up counts a question that failed as answered "off": store that when
// nothing was chosen before, so the next read of the preferences agrees.
void settle_undecided_as_off(const platform::AppHandle& app) {
  auto store = app.settings->open();
  // Returns when the store cannot open or any value is already stored, so an earlier choice
  // survives a failed request.
  if (!store || (*store)->get(settings::kNotifications)) return;
  (*store)->set(settings::kNotifications, false);
  // Memory keeps only what the file holds.
  if (Status saved = (*store)->save(); !saved) (*store)->remove(settings::kNotifications);
}

}  // namespace

Result<bool> set_notifications(const platform::AppHandle& app, bool enabled) {
  bool granted = false;
  if (enabled) {
    auto requested = request_notifications(app);
    if (!requested) {
      settle_undecided_as_off(app);
      return fail(requested.error());
    }
    granted = *requested;
  }
  auto store = app.settings->open();
  if (!store) return fail(store.error());
  (*store)->set(settings::kNotifications, enabled);
  if (Status saved = (*store)->save(); !saved) return fail(saved.error());
  // Reached only after the save succeeded, so the stored choice is on even when permission was
  // refused. The desktop's settings open only when an opener is present.
  if (enabled && !granted && app.settings_opener) {
    if (Status opened = app.settings_opener->open_notification_settings(); !opened) {
      return fail(opened.error());
    }
  }
  return granted;
}

}  // namespace desktop_setup
