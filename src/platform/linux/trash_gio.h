#pragma once
// The freedesktop Trash (with .trashinfo, so the file manager can put items
// back) through GIO.
#include <memory>

#include "platform/trash.h"

namespace platform {

std::shared_ptr<Trash> make_gio_trash();

}  // namespace platform
