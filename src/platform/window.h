#pragma once
// The application's windows as the back end sees them: find one by label,
// show, hide or bring it forward, ask about focus and monitor, cap its size.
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

class Window {
 public:
  virtual ~Window() = default;
  // Any thread: off the main thread the request is queued there and counts
  // as done, so callers never wait on the main thread.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Brings a minimised (iconified) window back.
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Any thread; callers may hold locks: answer without waiting on the main
  // thread (for example from a focus flag kept by the window's own signals).
  virtual Result<bool> is_focused() = 0;
  // Main thread only. The monitor the window is on; none when the shell
  // knows of none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Main thread only. In logical units.
  virtual Status set_max_size(double width, double height) = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Any thread. The window with this label ("main"), or null when there is none.
  virtual std::shared_ptr<Window> find(std::string_view label) = 0;
};

}  // namespace platform
