#include "desktop_setup/setup.h"

namespace desktop_setup {

// Background mode, the menu-bar icon and the login item join here; until then
// start-up has nothing of its own to set up on the desktop.
Status setup(const platform::AppHandle&) {
  return {};
}

}  // namespace desktop_setup
