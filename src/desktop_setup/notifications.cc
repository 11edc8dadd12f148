#include "desktop_setup/notifications.h"

#include "store/settings.h"

namespace desktop_setup {

bool notifications_enabled(const platform::AppHandle& app) {
  Result<std::shared_ptr<settings::SettingsStore>> store = settings::SettingsStore::open(app.settings_file);
  return store && settings::is_on(**store, settings::kNotifications);
}

}  // namespace desktop_setup
