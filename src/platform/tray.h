#pragma once
// The menu-bar (status area) icon with its menu.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  // Square RGBA image, rows top to bottom, drawn as a template (the desktop
  // may tint it).
  std::string icon_rgba;
  int icon_size = 0;
  std::vector<TrayMenuItem> menu;
  // Called on the main thread with the chosen item's id.
  std::function<void(std::string_view id)> on_menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Makes the icon, hidden. Called once.
  virtual Status build(TraySpec spec) = 0;
  virtual bool exists() const = 0;
  virtual Status set_visible(bool visible) = 0;
};

}  // namespace platform
