#pragma once
// What the Settings view and the first-run set-up read and save: background
// mode, launch at login, whether set-up is done, and the notification choice.
#include <memory>

#include "platform/app_handle.h"
#include "platform/login_item.h"
#include "store/base/json.h"
#include "store/base/result.h"

namespace desktop_setup {

struct Preferences {
  bool setup_complete = false;
  bool background = false;
  bool launch_at_login = false;
  bool notifications = false;
  bool notification_decided = false;
};

// The record as the interface reads it, keys in their fixed order.
json::Ordered to_json(const Preferences& preferences);

// The login item: this executable started with "--background" at login.
Result<std::unique_ptr<platform::LoginItem>> autostart(const platform::AppHandle& app);

// Main thread. The notification server is asked only when the user turned
// notifications on, and only briefly: this runs at every focus of the window.
Result<Preferences> desktop_preferences(const platform::AppHandle& app);

// In this order, stopping at the first failure: login item, icon, settings
// saved, then background mode.
Status save_desktop_preferences(const platform::AppHandle& app, bool background,
                                bool launch_at_login, bool setup_complete);

}  // namespace desktop_setup
