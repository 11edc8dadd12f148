#pragma once
// Mivra's window "main" among the test display's top-level windows, and the
// startup notification messages applications broadcast there (X11).
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace app_test {

class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool open() const { return display_ != nullptr; }

  // X11 window ids of "main": Mivra's windows at least 900 wide.
  std::vector<unsigned long> main_windows();
  bool main_shown();
  // What a window manager sends when the user clicks the close button.
  void close_main();

 private:
  void collect(unsigned long parent, std::vector<unsigned long>& found);

  Display* display_;
};

// Listens from its construction on; each message arrives in 20-byte pieces
// sent to the root window.
class StartupMessages {
 public:
  StartupMessages();
  ~StartupMessages();
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  // Every whole message so far ("remove: ID=...", "new: ...").
  const std::vector<std::string>& read();

 private:
  Display* display_;
  unsigned long begin_ = 0;
  unsigned long more_ = 0;
  std::string partial_;
  std::vector<std::string> messages_;
};

}  // namespace app_test
