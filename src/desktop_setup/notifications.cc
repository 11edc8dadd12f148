#include "desktop_setup/notifications.h"

#include "store/base/files.h"
#include "store/base/json.h"

namespace desktop_setup {

bool notifications_enabled(const platform::AppHandle& app) {
  Result<std::string> text = files::read_all(app.settings_file);
  if (!text) return false;
  Result<json::Ordered> settings = json::parse_strict(*text);
  if (!settings || !settings->is_object()) return false;
  auto it = settings->find("notifications");
  return it != settings->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace desktop_setup
