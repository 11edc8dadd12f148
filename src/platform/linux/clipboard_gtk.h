#pragma once
// The clipboard through GTK: files as text/uri-list, as the GNOME file
// managers' "x-special/gnome-copied-files" and as text.
#include <memory>

#include "platform/clipboard.h"

namespace platform {

std::shared_ptr<Clipboard> make_gtk_clipboard();

}  // namespace platform
