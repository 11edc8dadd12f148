#pragma once
// Notifications through the desktop's notification server, spoken to directly
// on the session bus (org.freedesktop.Notifications).
#include <chrono>
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace platform {

// How long one call may wait for the notification server.
inline constexpr std::chrono::milliseconds kNotificationCallLimit{5000};

// `app_name` is the name the server shows for this application.
std::shared_ptr<Notifier> make_dbus_notifier(
    std::string app_name, std::chrono::milliseconds call_limit = kNotificationCallLimit);

}  // namespace platform
