/*
 * Reads and writes the desktop preferences behind the Settings view and set-up.
 * desktop_preferences gathers set-up state and the notification choice from the settings store,
 * background mode from the shared app flag, and launch at login from the login item.
 * save_desktop_preferences applies the login item and tray icon first, then writes the settings.
 * When that save fails it rolls the three keys back, and it updates the shared background flag
 * only after success.
 */
#include "desktop_setup/preferences.h"

#include <chrono>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "desktop_setup/setup.h"
#include "store/settings.h"

namespace desktop_setup {

namespace {

// How long the window's focus may wait for the notification server.
constexpr std::chrono::milliseconds kNotificationQueryLimit{500};

}  // namespace

json::Ordered to_json(const Preferences& preferences) {
  json::Ordered out;
  out["setupComplete"] = preferences.setup_complete;
  out["background"] = preferences.background;
  out["launchAtLogin"] = preferences.launch_at_login;
  out["notifications"] = preferences.notifications;
  out["notificationDecided"] = preferences.notification_decided;
  return out;
}

Result<std::unique_ptr<platform::LoginItem>> autostart(const platform::AppHandle& app) {
  if (!app.login_items || !app.process)
    return fail(std::string("Launch at login is not available"));
  // The running executable itself: on this system there is no bundle folder to
  // start instead.
  return app.login_items->make(platform::LoginItemSpec{
      .name = std::string(config::kProductName),
      .program = app.process->executable(),
      .arguments = {std::string(kBackgroundArgument)},
      .app_id = std::string(config::kAppId),
  });
}

Result<Preferences> desktop_preferences(const platform::AppHandle& app) {
  auto store = app.settings->open();
  if (!store) return fail(store.error());
  Preferences preferences;
  preferences.setup_complete = settings::desktop_setup_complete(**store);
  preferences.background = *app.background_mode;
  auto item = autostart(app);
  if (!item) return fail(item.error());
  auto enabled = (*item)->is_enabled();
  if (!enabled) return fail(enabled.error());
  preferences.launch_at_login = *enabled;
  // Permission is queried only when the stored choice is on. `notifications` is true only when the
  // user chose it and the server answered yes; a failed query reads false.
  if (settings::is_on(**store, settings::kNotifications) && app.notifier) {
    auto status = app.notifier->status(kNotificationQueryLimit);
    preferences.notifications = status && *status;
  }
  // Decided means any stored value, even false or another type, unlike is_on.
  preferences.notification_decided = (*store)->get(settings::kNotifications).has_value();
  return preferences;
}

Status save_desktop_preferences(const platform::AppHandle& app, bool background,
                                bool launch_at_login, bool setup_complete) {
  auto store = app.settings->open();
  if (!store) return fail(store.error());
  auto item = autostart(app);
  if (!item) return fail(item.error());
  Status login = launch_at_login ? (*item)->enable() : (*item)->disable();
  if (!login) return login;
  const bool has_icon = app.tray && app.tray->exists();
  if (has_icon) {
    if (Status shown = app.tray->set_visible(background); !shown) return shown;
  }

  settings::SettingsStore& settings = **store;
  using Keys = std::pair<std::string_view, std::optional<json::Value>>;
  // Snapshots each key's stored value, or nullopt when absent, so a failed save can restore the
  // values exactly and remove keys that did not exist.
  const Keys before[] = {
      {settings::kBackground, settings.get(settings::kBackground)},
      {settings::kDesktopSetupComplete, settings.get(settings::kDesktopSetupComplete)},
      {settings::kDesktopSetupVersion, settings.get(settings::kDesktopSetupVersion)}};
  settings.set(settings::kBackground, background);
  settings.set(settings::kDesktopSetupComplete, setup_complete);
  // The version is written only on completion; saving with set-up not complete leaves any earlier
  // version in place.
  if (setup_complete) settings.set(settings::kDesktopSetupVersion, 1);
  if (Status saved = settings.save(); !saved) {
    // Nothing of this save may linger: the icon follows background mode as it
    // still is, and a later save of another key must not write these.
    for (const auto& [key, value] : before) {
      if (value) {
        settings.set(key, *value);
      } else {
        settings.remove(key);
      }
    }
    // The result is ignored: the save error is the one returned.
    if (has_icon) (void)app.tray->set_visible(*app.background_mode);
    return saved;
  }
  *app.background_mode = background;
  return {};
}

}  // namespace desktop_setup
