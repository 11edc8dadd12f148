#pragma once
// The names the desktop ties the running application to its desktop entry by.
#include <string>

namespace platform {

// After GTK starts and before the first window: the program name (the Wayland app id and the X11
// window instance) becomes the application id, which names the desktop entry, and the X11 window
// class becomes `window_class`, the entry's StartupWMClass; neither then depends on what the
// executable is called.
void name_application(const std::string& app_id, const std::string& window_class,
                      const std::string& display_name);

}  // namespace platform
