#pragma once
// The application's desktop entry: what puts Mivra in the desktop's
// application list and lets a launcher start it (or reach the running copy)
// again. Written by the running application under the user's data folder,
// with the session bus service file that starts it for a launcher.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace platform {

// One picture of the application in the hicolor theme: `size` names the
// folder ("256x256", "scalable"), `extension` the file type (".png", ".svg").
struct DesktopIcon {
  std::string size;
  std::string extension;
  std::string bytes;
};

struct DesktopEntrySpec {
  // Names the entry file and its icon.
  std::string app_id;
  std::string name;
  std::filesystem::path program;
  // The class the application's windows carry, so the launcher ties them to the entry.
  std::string window_class;
  std::vector<DesktopIcon> icons;
};

// The entry's text; fails when Exec cannot hold the program path.
Result<std::string> desktop_entry_text(const DesktopEntrySpec& spec);

// The session bus's service file for the app id: what lets the bus start the
// program when a launcher activates the entry and no copy runs. Fails as the
// entry's text does.
Result<std::string> bus_service_text(const DesktopEntrySpec& spec);

// `data_home`/applications/<app id>.desktop, its service file
// `data_home`/dbus-1/services/<app id>.service and each icon as
// `data_home`/icons/hicolor/<size>/apps/<app id><extension>. Files that hold
// the right bytes already are left alone, so a copy that did not move writes
// nothing. True when something was written.
Result<bool> register_desktop_entry(const std::filesystem::path& data_home,
                                    const DesktopEntrySpec& spec);

// Writes `bytes` to `path` durably unless it holds exactly those bytes; true
// when it wrote.
Result<bool> refresh_file(const std::filesystem::path& path, std::string_view bytes);

inline constexpr std::string_view kRegisterDesktopArgument = "--register-desktop";
inline constexpr std::string_view kRegisterDesktopVariable = "MIVRA_REGISTER_DESKTOP";

// Whether this copy registers its desktop entry. Asked for (the argument, or
// the variable set to "1"): always. Otherwise an installed release copy does,
// and neither a build with test hooks nor an executable inside a CMake build
// tree does, so running from a build folder leaves the user's launcher alone.
struct DesktopRegistration {
  std::filesystem::path executable;
  std::span<const std::string> args;
  std::string_view variable;  // the variable's value, empty when unset
  bool test_hooks = false;
};
bool registers_desktop_entry(const DesktopRegistration& copy);

}  // namespace platform
