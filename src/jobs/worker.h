#pragma once
// The worker thread: runs every job, one at a time, in the order its work
// arrives, and settles each attempt as cancelled, waiting for an automatic
// retry, completed or failed.
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "jobs/queue_state.h"
#include "jobs/work_item.h"
#include "platform/app_handle.h"
#include "processor/error.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

struct WorkerParts {
  platform::AppHandle app;
  database::Database db;
  std::shared_ptr<WorkChannel> channel;
  std::shared_ptr<CancellationMap> cancellations;
  std::shared_ptr<LiveProgress> live;
  std::function<void()> wake_flusher;
  Hooks hooks;
  // The threads that wait out automatic-retry delays; the queue joins them.
  std::shared_ptr<threads::Group> timers;
};

// Starts the worker thread; it runs until the channel closes, and its owner
// joins it. The process stops with "failed to spawn thread" when no thread
// can be started.
std::thread start_worker(WorkerParts parts);

// Moves a replacement job's new clip onto the clip it replaces.
processor::ProcessResult<std::vector<models::Artifact>> replace_output(
    std::vector<models::Artifact> artifacts, const std::optional<Replacement>& replacement);

}  // namespace jobs
