#pragma once
// Desktop set-up at start, the window's close request and the menu-bar icon:
// background mode keeps the application running with the icon shown when its
// window is closed.
#include <atomic>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "store/base/result.h"

namespace desktop_setup {

// Background mode. Set by `setup` from the settings, then only by a saved
// preference change. Read from any thread without a lock.
inline std::atomic<bool> BACKGROUND{false};

inline constexpr std::string_view kTrayId = "mivra";
inline constexpr std::string_view kBackgroundArgument = "--background";
inline constexpr int kTraySize = 24;

// Run once on the main thread by the set-up hook: reads background mode,
// builds the icon with its menu, shows it in background mode, and hides
// "main" on a background launch at login.
Status setup(const platform::AppHandle& app);

// A close request for the window `label`: true to keep the window (hidden).
bool window_event(const platform::AppHandle& app, std::string_view label);

// Shows "main" and gives it focus; failures are ignored (menu, reopening).
void show_main(const platform::AppHandle& app);

// "open" shows and focuses "main"; "quit" ends the application with 0.
void menu_event(const platform::AppHandle& app, std::string_view id);

// The icon's 24 x 24 RGBA pixels: a ring open towards the right, opaque black
// on transparent.
std::string tray_icon();

}  // namespace desktop_setup
