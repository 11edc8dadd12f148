#pragma once
// The set-up hook and the run events: bind the extension bridge, create the
// job queue, start the bridge thread, register the queue, set up the desktop
// and limit the window's size; at exit, shut the queue down.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "jobs/job_queue.h"
#include "platform/shell.h"
#include "store/base/result.h"

namespace app {

inline constexpr std::string_view kCouldNotOpen = "Mivra could not open";

// The application's shared state: the job queue, once the set-up hook made it.
class AppState {
 public:
  void register_queue(jobs::JobQueue queue);
  std::optional<jobs::JobQueue> queue() const;

 private:
  mutable std::mutex mutex_;
  std::optional<jobs::JobQueue> queue_;
};

// Starts the bridge thread with its own copy of the queue. Holds the bound
// listener until then; dropping it releases the port.
using BridgeStarter = std::function<void(const jobs::JobQueue&)>;

// The neighbours the hook calls, in its order.
struct StartSteps {
  std::function<Result<BridgeStarter>()> bind_bridge;
  std::function<Result<jobs::JobQueue>()> create_queue;
  std::function<Status()> desktop_setup;
  std::function<void(std::string_view)> log;
};

// Runs once on the main thread before any command. A refused bind is logged
// and shown ("Mivra could not open"), window "main" hidden, and closing the
// dialog exits with status 0; the hook then succeeds without a queue. Any
// other failure is returned. The same as `start_back_end`, then, when that
// made a queue, `set_up_desktop`.
Status setup_hook(platform::Shell& shell, AppState& state, const StartSteps& steps);

// The hook's first part: binds the bridge, creates the queue, starts the
// bridge thread and registers the queue. It touches window "main" only to
// hide it, so a shell may run it before "main" shows.
Status start_back_end(platform::Shell& shell, AppState& state, const StartSteps& steps);

// The hook's second part: the desktop set-up and the size limit of "main".
Status set_up_desktop(platform::Shell& shell, const StartSteps& steps);

// Maximum size of window "main": 90 % of its monitor, in logical units.
Status limit_window_size(platform::Shell& shell);

// A start that failed: its text is logged and shown, "main" hidden, and
// closing the dialog exits with status 1.
void report_failed_start(platform::Shell& shell, std::string_view text,
                         const std::function<void(std::string_view)>& log);

// The exit event: shuts the queue down when there is one.
void on_exit(const AppState& state);

}  // namespace app
