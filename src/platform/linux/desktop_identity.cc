/*
 * Sets the GLib program name to the app id, the application name to the display name, and GDK's
 * X11 window class.
 */
#include "platform/linux/desktop_identity.h"

#include <gdk/gdk.h>
#include <glib.h>

namespace platform {

void name_application(const std::string& app_id, const std::string& window_class,
                      const std::string& display_name) {
  g_set_prgname(app_id.c_str());
  g_set_application_name(display_name.c_str());
  gdk_set_program_class(window_class.c_str());
}

}  // namespace platform
