#pragma once
// Mivra's window "main" among the test display's top-level windows (X11).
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

}  // namespace app_test
