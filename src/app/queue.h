#pragma once
// The job queue as the application runs it: the real services, and the
// desktop's notification switch, which the queue cannot reach on its own.
#include "jobs/job_queue.h"
#include "platform/app_handle.h"
#include "store/base/result.h"

namespace app {

Result<jobs::JobQueue> create_queue(platform::AppHandle app);

}  // namespace app
