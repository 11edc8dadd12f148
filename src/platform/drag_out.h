#pragma once
// Pointer gestures the page starts on the web view with the button it is
// holding: dragging files out of the window, moving the window, and toggling
// its maximised state.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/base/result.h"

namespace platform {

enum class DragOutcome { Dropped, Cancelled };

class ViewGestures {
 public:
  virtual ~ViewGestures() = default;
  // Starts a copy-only drag of `files` (existing regular files) with `icon_png`
  // under the pointer, centred. `done` gets the outcome once, on the main
  // thread, or the reason the drag could not start.
  virtual void start_drag(std::vector<std::filesystem::path> files, std::string icon_png,
                          std::function<void(Result<DragOutcome>)> done) = 0;
  // Lets the window manager move the window with the held button.
  virtual Status start_window_drag() = 0;
  virtual Status toggle_maximize() = 0;
};

}  // namespace platform
