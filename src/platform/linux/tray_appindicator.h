#pragma once
// The menu-bar icon on Linux: a StatusNotifierItem through libayatana-appindicator3.
#include <filesystem>
#include <memory>

#include "platform/tray.h"

namespace platform {

// The icon's PNG is written into `cache_folder`.
std::shared_ptr<Tray> make_appindicator_tray(std::filesystem::path cache_folder);

}  // namespace platform
