/*
 * Lets the bridge drive the application's jobs::JobQueue through its own Queue interface by
 * forwarding each call to a held queue value. queue_of builds the adapter from a copy of the
 * queue.
 */
#include "bridge/queue.h"
#include "jobs/job_queue.h"

namespace bridge {
namespace {

class JobQueueAdapter final : public Queue {
 public:
  explicit JobQueueAdapter(jobs::JobQueue queue) : queue_(std::move(queue)) {}

  Result<std::vector<models::JobRecord>> active() override { return queue_.active(); }
  models::CaptureBatch extension_batch(models::CaptureBatch batch) override {
    return queue_.extension_batch(std::move(batch));
  }
  Result<models::JobRecord> enqueue_work(models::CaptureBatch batch) override {
    // The bridge always enqueues with std::nullopt as the second argument.
    return queue_.enqueue_work(std::move(batch), std::nullopt);
  }
  Status prepare(const models::CaptureBatch& batch) override { return queue_.prepare(batch); }
  void prefetch_url(std::string url) override { queue_.prefetch_url(url); }
  Status show() override { return queue_.show(); }

 private:
  jobs::JobQueue queue_;
};

}  // namespace

std::unique_ptr<Queue> queue_of(const jobs::JobQueue& queue) {
  return std::make_unique<JobQueueAdapter>(queue);
}

}  // namespace bridge
