/*
 * Runs start-up in two stages that share AppState. start_back_end binds the bridge, creates the
 * job queue, hands the queue to the bridge starter and registers it. set_up_desktop then runs the
 * desktop step and caps window "main" at 90 % of its monitor. A refused bind and
 * report_failed_start both go through refuse_start, which logs, hides "main", shows a dialog and
 * exits with status 0 or 1 respectively.
 */
#include "app/startup.h"

#include <string>

#include "config/app_config.h"

namespace app {

void AppState::register_queue(jobs::JobQueue queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

std::optional<jobs::JobQueue> AppState::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

namespace {

// Logs the text, hides "main" (a failure to hide is ignored) and shows the
// text; closing the dialog ends the process with `status`.
void refuse_start(platform::Shell& shell, std::string_view text, int status,
                  const std::function<void(std::string_view)>& log) {
  if (log) log(text);
  if (auto main = shell.windows()->find(config::kMainWindow)) (void)main->hide();
  shell.message_dialog(std::string(kCouldNotOpen), std::string(text),
                       [&shell, status] { shell.exit(status); });
}

}  // namespace

Status setup_hook(platform::Shell& shell, AppState& state, const StartSteps& steps) {
  // A refused bind returns success with no queue registered, so checking queue() keeps the desktop
  // steps from running while the refusal dialog waits to exit.
  if (Status started = start_back_end(shell, state, steps); !started || !state.queue()) {
    return started;
  }
  return set_up_desktop(shell, steps);
}

Status start_back_end(platform::Shell& shell, AppState& state, const StartSteps& steps) {
  auto starter = steps.bind_bridge();
  if (!starter) {
    // The refusal is shown rather than returned, so start_back_end still reports success.
    refuse_start(shell, starter.error(), 0, steps.log);
    return {};
  }
  auto queue = steps.create_queue();
  if (!queue) return fail(queue.error());  // the listener goes with `starter`
  (*starter)(*queue);
  state.register_queue(*queue);
  return {};
}

Status set_up_desktop(platform::Shell& shell, const StartSteps& steps) {
  if (Status desktop = steps.desktop_setup(); !desktop) return desktop;
  return limit_window_size(shell);
}

Status limit_window_size(platform::Shell& shell) {
  auto main = shell.windows()->find(config::kMainWindow);
  if (!main) return {};
  auto monitor = main->current_monitor();
  if (!monitor) return fail(monitor.error());
  // An empty monitor is not an error: the window is simply left without a limit.
  if (!*monitor) return {};
  const platform::Monitor& screen = **monitor;
  // Physical pixels over the scale factor give logical units, e.g. 2560×1440 at scale 2 is
  // 1280×720, capped at 1152×648.
  double width = screen.width / screen.scale_factor;
  double height = screen.height / screen.scale_factor;
  return main->set_max_size(width * 0.9, height * 0.9);
}

void report_failed_start(platform::Shell& shell, std::string_view text,
                         const std::function<void(std::string_view)>& log) {
  refuse_start(shell, text, 1, log);
}

void on_exit(const AppState& state) {
  // queue() hands back a copy taken under the lock, so shutdown runs without holding the mutex.
  if (auto queue = state.queue()) queue->shutdown();
}

}  // namespace app
