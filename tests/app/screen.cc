/*
 * Talks to the test X display over connections of its own. Screen looks at the root window's
 * direct children whose WM_CLASS class is "Mivra" and whose width is at least 900, tells whether
 * one is viewable, and asks each to close with a WM_DELETE_WINDOW client message. StartupMessages
 * selects root property-change events when built, and each read() drains the queued events,
 * joining 20-byte client-message pieces into whole startup messages that it keeps across calls.
 */
#include "tests/app/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <utility>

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
  // XSendEvent only queues the requests; flushing hands them to the server before the method
  // returns.
  XFlush(display_);
}

void Screen::collect(unsigned long parent, std::vector<unsigned long>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only windows directly under parent are examined; a failed query leaves found unchanged.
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

StartupMessages::StartupMessages() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  begin_ = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
  more_ = XInternAtom(display_, "_NET_STARTUP_INFO", False);
  // Waits until the server holds the event selection, so messages broadcast after construction are
  // not missed.
  XSync(display_, False);
}

StartupMessages::~StartupMessages() {
  if (display_) XCloseDisplay(display_);
}

const std::vector<std::string>& StartupMessages::read() {
  while (display_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != ClientMessage) continue;
    const Atom type = event.xclient.message_type;
    if (type != begin_ && type != more_) continue;
    // A begin piece drops any unfinished earlier message.
    if (type == begin_) partial_.clear();
    const char* piece = event.xclient.data.b;
    // data.b holds 20 bytes, and strnlen stops there when a piece has no zero. A 45-character
    // message arrives as 20, 20 and 6 bytes, and the 5-character last text completes it; a
    // 40-character one ends with a piece whose text is empty.
    const std::string text(piece, strnlen(piece, 20));
    partial_ += text;
    // The last piece ends with the message's terminating zero.
    if (text.size() < 20) messages_.push_back(std::exchange(partial_, {}));
  }
  return messages_;
}

}  // namespace app_test
