#pragma once
// The system tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/tray.h"

namespace platform {

// The icon is written as an icon theme under `cache_folder`/tray-icons, the
// folder the indicator names to the tray host.
std::shared_ptr<Tray> make_appindicator_tray(std::filesystem::path cache_folder);

// The icon name the tray host is given: "<id>-symbolic", so hosts that
// recolour symbolic icons do.
std::string tray_icon_name(const std::string& id);

}  // namespace platform
