#pragma once
// What start-up needs of the windowed shell: its windows by label (show, hide,
// focus, monitor, maximum size), the message dialog, and the end of the run.
// All of it is called on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/base/result.h"

namespace platform {

// A monitor as the shell reports it: size in physical pixels and the factor
// from logical units to physical pixels.
struct Monitor {
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // The monitor the window is on; none when the shell knows of none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // In logical units.
  virtual Status set_max_size(double width, double height) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or null.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  // Informational dialog with one OK button; returns at once and calls
  // `on_closed` on the main thread when the user has closed it.
  virtual void message_dialog(std::string title, std::string message,
                              std::function<void()> on_closed) = 0;
  // Ends the event loop; the exit event follows, then the process ends with `status`.
  virtual void exit(int status) = 0;
};

}  // namespace platform
