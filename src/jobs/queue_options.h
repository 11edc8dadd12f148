#pragma once
// What a test may put in place of the real processor, clock, delays, telemetry
// upload and tasks of the job queue. Every member left empty takes the real one,
// except the notification switch, which belongs to the desktop set-up: the
// application passes it in, and without it nothing is posted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "jobs/notify.h"
#include "platform/app_handle.h"
#include "processor/callbacks.h"
#include "processor/error.h"
#include "store/base/json.h"
#include "store/base/result.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

struct BatchCallbacks {
  processor::ProgressCallback progress;
  processor::RangeCallback range;
  processor::MethodCallback method;
};

// Runs one batch into an output folder on the calling thread, which has the
// job's Cancellation entered.
using ProcessBatch = std::function<processor::ProcessResult<std::vector<models::Artifact>>(
    const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks&)>;

// Sends one final-state record to the product API at once; true when the
// server accepted it (2xx).
using UploadRecord = std::function<bool(const json::Value& record)>;

// The running telemetry flusher as the queue holds it: `wake` asks for a
// pass; `stop` ends it, breaking off its request, once the worker has ended.
struct FlusherHandle {
  std::function<void()> wake;
  std::function<void()> stop;  // none: nothing to end
};

// Starts the telemetry flusher.
using StartFlusher =
    std::function<FlusherHandle(const platform::AppHandle&, const database::Database&)>;

struct QueueOptions {
  ProcessBatch process;
  // Waits out an automatic-retry delay on the timer thread.
  std::function<void(std::uint64_t seconds)> retry_sleep;
  StartFlusher start_flusher;
  UploadRecord upload;
  // Runs a notification post or a final-state upload without waiting for it
  // (by default on a thread the queue joins when it closes).
  std::function<void(std::function<void()>)> run_task;
  // The user's notification switch, asked before every notification.
  NotificationsEnabled notifications_enabled;
  // Called at the named steps of admission ("pending-write", "pending-sync",
  // "send"); a failure is taken as that step's failure.
  std::function<Status(std::string_view step)> fault;
  // Monotonic clock of the worker's attempt timings.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

}  // namespace jobs
