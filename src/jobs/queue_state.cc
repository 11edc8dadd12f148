#include "jobs/queue_state.h"

#include <thread>

#include "jobs/job_queue.h"
#include "jobs/services.h"

namespace jobs {

Result<PoisonMutex::Guard> PoisonMutex::lock() {
  Guard guard(*this);
  if (poisoned_) return fail(std::string(POISONED_LOCK));
  return guard;
}

bool WorkChannel::send(WorkItem item) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
  return true;
}

std::optional<WorkItem> WorkChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !items_.empty() || !open_; });
  if (!open_) return std::nullopt;
  WorkItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void WorkChannel::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    items_.clear();
  }
  ready_.notify_all();
}

processor::Cancellation CancellationMap::get_or_create(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  return handles.try_emplace(job_id).first->second;
}

void CancellationMap::renew(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  handles.insert_or_assign(job_id, processor::Cancellation());
}

Hooks Hooks::resolve(const QueueOptions& options, const platform::AppHandle& app) {
  Hooks hooks;
  hooks.process = options.process ? options.process : ProcessBatch(services::process);
  hooks.retry_sleep = options.retry_sleep ? options.retry_sleep : [](std::uint64_t seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  };
  hooks.upload = options.upload ? options.upload : UploadRecord([app](const json::Value& record) {
    return services::upload_record(app, record);
  });
  hooks.run_task = options.run_task;
  hooks.fault = options.fault;
  hooks.steady_now =
      options.steady_now ? options.steady_now : [] { return std::chrono::steady_clock::now(); };
  return hooks;
}

}  // namespace jobs
