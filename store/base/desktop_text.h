#pragma once
// The back end's sentences that name parts of the desktop (folder access, the
// system settings, the tray), in this desktop's own words. They live here, below
// every module, so each has one home whichever module shows or logs it.
#include <string_view>

namespace desktop_text {

// The library scan while the output folder cannot be read.
inline constexpr std::string_view kWaitingForFolderAccess =
    "Waiting for folder access. Choose your output folder in Settings to restore access.";

// Choosing an output folder the application cannot write to.
inline constexpr std::string_view kAllowFolderAccess =
    "Mivra can't write to this folder. Choose it again and allow folder access.";

// Logged when no notification server grants notifications.
inline constexpr std::string_view kNotificationsDisabled =
    "notifications are disabled in the system settings";

// The tray icon's failures.
inline constexpr std::string_view kTrayIconArtMissing = "The system tray icon is missing";
inline constexpr std::string_view kTrayIconNotDrawn = "The system tray icon could not be drawn";
inline constexpr std::string_view kTrayIconExists = "The system tray icon exists already";
inline constexpr std::string_view kTrayIconNotMade = "The system tray icon could not be made";
inline constexpr std::string_view kTrayIconMissing = "The system tray icon does not exist";

}  // namespace desktop_text
