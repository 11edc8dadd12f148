#pragma once
// The desktop's own notification settings, opened when the system did not
// let the application notify.
#include "store/base/result.h"

namespace platform {

class SettingsOpener {
 public:
  virtual ~SettingsOpener() = default;
  // Starts the settings application without waiting for it. Having none is
  // not a failure; a failed start is.
  virtual Status open_notification_settings() = 0;
};

}  // namespace platform

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Starts the first of `candidates` (program name, then its arguments) found on
// PATH, in its own session, without waiting for it.
std::shared_ptr<SettingsOpener> make_settings_opener(
    std::vector<std::vector<std::string>> candidates);

// GNOME's, KDE's and Xfce's notification settings, in that order.
std::vector<std::vector<std::string>> notification_settings_programs();

}  // namespace platform
