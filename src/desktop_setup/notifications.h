#pragma once
// Clip notifications: the user's switch and the permission behind it.
#include "platform/app_handle.h"
#include "store/base/result.h"

namespace desktop_setup {

inline constexpr std::string_view kGreetingTitle = "Mivra is ready";
inline constexpr std::string_view kGreetingBody = "We'll let you know when your clips are ready.";

// True only when the settings file's `notifications` holds the JSON value
// true; false when it is absent, of another type, or the file cannot be read.
bool notifications_enabled(const platform::AppHandle& app);

// Asks whether the application may notify; when it may, posts the greeting
// (without sound) and answers true.
Result<bool> request_notifications(const platform::AppHandle& app);

// Stores the user's choice. Turning notifications on asks for permission
// first; when it is not given, the desktop's notification settings open
// (not awaited). Answers whether notifications were granted. When the asking
// fails, notifications are stored off unless a choice was stored before.
Result<bool> set_notifications(const platform::AppHandle& app, bool enabled);

}  // namespace desktop_setup
