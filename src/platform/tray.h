#pragma once
// The system tray icon with its menu.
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
  // The icon as a symbolic SVG: panels that recolour symbolic icons tint it,
  // others show its own colours, which read on dark and light panels alike.
  std::string icon_svg;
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
