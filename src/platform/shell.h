#pragma once
// What start-up needs of the windowed shell: its windows, the message dialog,
// and the end of the run. All of it is called on the main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // The windows by label; the same lookup the back end reaches from any thread.
  virtual std::shared_ptr<Windows> windows() = 0;
  // Informational dialog with one OK button; returns at once and calls
  // `on_closed` on the main thread when the user has closed it.
  virtual void message_dialog(std::string title, std::string message,
                              std::function<void()> on_closed) = 0;
  // Ends the event loop; the exit event follows, then the process ends with `status`.
  virtual void exit(int status) = 0;
};

}  // namespace platform
