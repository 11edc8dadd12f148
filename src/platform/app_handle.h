#pragma once
// What the back end reaches of the running application: its windows, the
// notification service, the Trash and the settings file. Copies share the same
// services.
#include <filesystem>
#include <memory>

#include "platform/main_window.h"
#include "platform/notifier.h"
#include "platform/trash.h"

namespace platform {

struct AppHandle {
  std::shared_ptr<Windows> windows;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Trash> trash;
  // settings.json of this application
  std::filesystem::path settings_file;
};

}  // namespace platform
