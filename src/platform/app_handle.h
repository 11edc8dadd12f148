#pragma once
// What the back end reaches of the running application: its windows, the
// notification service, the Trash and the settings file. Copies share the same
// services.
#include <atomic>
#include <memory>

#include "platform/clipboard.h"
#include "platform/file_icon.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/settings_opener.h"
#include "platform/trash.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace settings {
class SettingsFile;
}

namespace platform {

struct AppHandle {
  std::shared_ptr<Windows> windows;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Trash> trash;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<FileIcon> file_icon;
  // settings.json of this application
  std::shared_ptr<settings::SettingsFile> settings;
  // Desktop integration; absent in tests that do not need it.
  std::shared_ptr<Tray> tray;
  std::shared_ptr<LoginItems> login_items;
  std::shared_ptr<Process> process;
  std::shared_ptr<SettingsOpener> settings_opener;
  // Background mode: closing the main window hides it and the tray icon stays.
  // Set at desktop set-up from the settings, then only by a saved preference
  // change; read from any thread.
  std::shared_ptr<std::atomic<bool>> background_mode = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace platform
