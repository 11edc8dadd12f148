#pragma once
// The application's windows as the back end sees them: find one by label,
// bring it forward, ask whether it has the keyboard focus.
#include <memory>
#include <string>
#include <string_view>

#include "store/base/result.h"

namespace platform {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Brings a minimised (iconified) window back.
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Callers may hold locks: answer without waiting on the main thread (for
  // example from a focus flag kept by the window's own signals).
  virtual Result<bool> is_focused() = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // The window with this label ("main"), or null when there is none.
  virtual std::shared_ptr<MainWindow> find(std::string_view label) = 0;
};

}  // namespace platform
