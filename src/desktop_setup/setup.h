#pragma once
// Desktop set-up at start: run once on the main thread by the set-up hook,
// after the job queue and the bridge are running.
#include "platform/app_handle.h"
#include "store/base/result.h"

namespace desktop_setup {

Status setup(const platform::AppHandle& app);

}  // namespace desktop_setup
