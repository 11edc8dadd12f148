#pragma once
// Desktop set-up at start, the window's close request and the system tray
// icon: background mode keeps the application running with the icon shown when
// its window is closed.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "platform/desktop_entry.h"
#include "store/base/result.h"
#include "store/base/thread_group.h"

namespace desktop_setup {

inline constexpr std::string_view kTrayId = "mivra";
inline constexpr std::string_view kBackgroundArgument = "--background";

// Run once on the main thread by the set-up hook: reads background mode,
// builds the icon with its menu, shows it in background mode, hides "main" on
// a background launch at login, and has the desktop entry written off the
// main thread, on a thread of `registration`, when this copy registers one.
Status setup(const platform::AppHandle& app, threads::Group& registration);

// A close request for the window `label`: true to keep the window (hidden).
bool window_event(const platform::AppHandle& app, std::string_view label);

// Shows "main" and gives it focus; failures are ignored (menu, reopening).
void show_main(const platform::AppHandle& app);

// "open" shows and focuses "main"; "quit" ends the application with 0.
void menu_event(const platform::AppHandle& app, std::string_view id);

// The tray icon (icons/mivra-tray-symbolic.svg, compiled in): a symbolic SVG
// of a ring open towards the right, a light ring in a dark outline.
std::string tray_icon();

// Mivra's desktop entry for `program`: the application id, the window class
// the shell gives the windows, and the brand mark at each size.
platform::DesktopEntrySpec desktop_entry(const std::filesystem::path& program);

}  // namespace desktop_setup
