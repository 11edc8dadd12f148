#pragma once
// Opening files and links with GIO's default handlers, and revealing files
// through the freedesktop file manager interface.
#include <memory>

#include "platform/opener.h"

namespace platform {

std::shared_ptr<Opener> make_gio_opener();

}  // namespace platform
