#pragma once
// What answers the page, mounted the same way by the window and by the
// interface test host: the command table through the dispatcher and, for
// calls named "<service>.<operation>", the shell services.
#include <memory>

#include "app/dispatcher.h"
#include "app/runtime.h"
#include "app/shell_services.h"
#include "jobs/job_queue.h"
#include "platform/app_handle.h"
#include "platform/drag_out.h"
#include "platform/file_dialog.h"
#include "platform/file_drops.h"
#include "platform/updater.h"

namespace app {

// The shell services' ports that belong to the window (or stand in for it).
struct PagePorts {
  std::shared_ptr<platform::FileDialog> dialog;
  std::shared_ptr<platform::ViewGestures> gestures;
  std::shared_ptr<platform::FileDrops> drops;
  std::shared_ptr<platform::Updater> updater;
};

class PageBackend {
 public:
  PageBackend(jobs::JobQueue queue, const platform::AppHandle& app,
              std::shared_ptr<Runtime> runtime, PagePorts ports);
  PageBackend(Services services, std::shared_ptr<Runtime> runtime, PagePorts ports);

  // Answers one call of the page exactly once, a command or a shell service;
  // a command not in the table answers "Command {name} not found".
  void handle(ServiceCall call);

 private:
  Dispatcher commands_;
  ShellServices services_;
};

}  // namespace app
