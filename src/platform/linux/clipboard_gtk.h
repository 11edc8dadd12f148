#pragma once
// The clipboard through GTK: files as text/uri-list, as the GNOME file
// managers' "x-special/gnome-copied-files" and as text.
#include <memory>

#include "platform/clipboard.h"

namespace platform {

// A clipboard answered from the main loop, so told when that loop has ended:
// from then on a text request, and any still waiting, answers at once.
class LoopClipboard : public Clipboard {
 public:
  virtual void loop_ended() = 0;
};

std::shared_ptr<LoopClipboard> make_gtk_clipboard();

}  // namespace platform
