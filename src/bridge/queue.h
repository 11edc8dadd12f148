#pragma once
// What the bridge asks of the job queue. The application passes its
// `jobs::JobQueue`; tests pass a fake.
#include <memory>
#include <string>
#include <vector>

#include "store/base/result.h"
#include "store/models.h"

namespace jobs {
class JobQueue;
}

namespace bridge {

class Queue {
 public:
  virtual ~Queue() = default;
  // Waiting, queued and processing jobs, newest first.
  virtual Result<std::vector<models::JobRecord>> active() = 0;
  // The batch with the active preset and the extension's capture origin.
  virtual models::CaptureBatch extension_batch(models::CaptureBatch batch) = 0;
  // Admits the batch (no replacement): the new job, or the stored one of the same request id.
  virtual Result<models::JobRecord> enqueue_work(models::CaptureBatch batch) = 0;
  // Validates without queueing.
  virtual Status prepare(const models::CaptureBatch& batch) = 0;
  // Starts resolving the link's media in the background; returns at once.
  virtual void prefetch_url(std::string url) = 0;
  // Brings window "main" to the front.
  virtual Status show() = 0;
};

// The bridge's own copy of the application's queue handle.
std::unique_ptr<Queue> queue_of(const jobs::JobQueue& queue);

}  // namespace bridge
