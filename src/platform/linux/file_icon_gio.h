#pragma once
// File icons from the icon theme on disk: the content type guessed from the
// name, its themed icon names, the first matching theme file loaded with
// GdkPixbuf. No GTK call, so it may run on any thread.
#include <memory>

#include "platform/file_icon.h"

namespace platform {

std::shared_ptr<FileIcon> make_gio_file_icon();

}  // namespace platform
