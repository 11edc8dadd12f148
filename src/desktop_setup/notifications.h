#pragma once
// Whether the user has turned clip notifications on.
#include "platform/app_handle.h"

namespace desktop_setup {

// True only when the settings file's `notifications` holds the JSON value
// true; false when it is absent, of another type, or the file cannot be read.
bool notifications_enabled(const platform::AppHandle& app);

}  // namespace desktop_setup
