#pragma once
// Notifications through the desktop's notification server (D-Bus
// org.freedesktop.Notifications) by way of libnotify.
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace platform {

// `app_name` is the name the server shows for this application.
std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name);

}  // namespace platform
