#include "tests/app/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app_test {

Screen::Screen() : display_(XOpenDisplay(nullptr)) {}

Screen::~Screen() {
  if (display_) XCloseDisplay(display_);
}

std::vector<unsigned long> Screen::main_windows() {
  std::vector<unsigned long> found;
  collect(DefaultRootWindow(display_), found);
  return found;
}

bool Screen::main_shown() {
  for (Window window : main_windows()) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
      return true;
  }
  return false;
}

void Screen::close_main() {
  Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  Atom remove = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  for (Window window : main_windows()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(remove);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
  }
  XFlush(display_);
}

void Screen::collect(unsigned long parent, std::vector<unsigned long>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    const bool ours = hint.res_class && std::string(hint.res_class) == "Mivra";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attributes;
    // Window "main" is at least 900 wide; dialogs and GDK's leader window are not.
    if (ours && XGetWindowAttributes(display_, children[i], &attributes) &&
        attributes.width >= 900) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
}

}  // namespace app_test
