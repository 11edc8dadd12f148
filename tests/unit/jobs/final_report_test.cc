// The final-state record of a cancelled or refused cut is queued under the
// admission lock and uploaded after it: a silent product API holds up neither
// the operation that reported nor the operations waiting on the lock.
#include <gtest/gtest.h>

#include <future>

#include "jobs/work_item.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/silent_listener.h"

namespace jobs::testing {
namespace {

// A product API that takes each record and answers (refusing it) only once
// released.
class HeldUploads {
 public:
  bool upload(const json::Value&) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return false;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

// Lets the held uploads go at the end of a scope, before the queue joins them.
struct ReleaseAtEnd {
  std::shared_ptr<HeldUploads> uploads;
  ~ReleaseAtEnd() { uploads->release(); }
};

template <class T>
bool answered(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string error_of(const Status& status) {
  return status ? "" : status.error();
}

TEST(FinalReport, AHeldUploadHoldsUpNeitherTheReportingCallNorTheAdmissionLock) {
  struct Case {
    const char* name;
    const char* step_fault;  // "" for none
    // The reporting call on a failed job (id 1); answers its error, "" for success.
    std::function<std::string(QueueFixture&, const JobQueue&)> call;
    std::string error;
    models::JobStatus after;
    const char* reported;  // the request whose record was queued
    std::string event;
  };
  const Case cases[] = {
      {"cancel", "",
       [](QueueFixture&, const JobQueue& queue) { return error_of(queue.abandon(1)); }, "",
       models::JobStatus::Cancelled, "failed", "Cut cancelled"},
      {"refused admission", "pending-write",
       [](QueueFixture& f, const JobQueue& queue) {
         return queue.enqueue_work(f.local("refused"), std::nullopt).error();
       },
       "No space left on device", models::JobStatus::Failed, "refused", "Queue admission failed"},
      {"refused retry", "send",
       [](QueueFixture&, const JobQueue& queue) { return queue.retry(1).error(); },
       "Processor is unavailable", models::JobStatus::Failed, "failed", "Retry admission failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    auto held = std::make_shared<HeldUploads>();
    QueueOptions options = f.options();
    options.upload = [held](const json::Value& record) { return held->upload(record); };
    options.run_task = nullptr;  // the queue's own threads
    Result<JobQueue> created = JobQueue::create(f.app, options);
    ASSERT_TRUE(created) << created.error();
    const JobQueue& queue = *created;
    std::future<std::string> reporting;
    std::future<Status> removed;
    std::future<Result<SharedJobList>> listed;
    std::future<Result<models::JobRecord>> admitted;
    ReleaseAtEnd release{held};  // before the calls above are waited for
    stored(queue, f.local("failed"), models::JobStatus::Failed);
    const std::uint64_t done = stored(queue, f.local("done"), models::JobStatus::Completed);
    if (*c.step_fault) f.fault(c.step_fault, "No space left on device");

    reporting = std::async(std::launch::async, [&] { return c.call(f, queue); });
    ASSERT_TRUE(wait_until([&] { return held->entered() == 1; }));
    {
      std::lock_guard lock(f.recorded->mutex);
      f.recorded->faults.clear();
    }
    removed = std::async(std::launch::async, [&] { return queue.remove(done); });
    listed = std::async(std::launch::async, [&] { return queue.current_list(); });
    admitted = std::async(std::launch::async,
                          [&] { return queue.enqueue_work(f.local("next"), std::nullopt); });
    // While the upload is held, every call answers.
    EXPECT_TRUE(wait_until([&] {
      return answered(reporting) && answered(removed) && answered(listed) && answered(admitted);
    }));
    EXPECT_EQ(held->entered(), 1);
    held->release();

    EXPECT_EQ(reporting.get(), c.error);
    EXPECT_TRUE(removed.get());
    EXPECT_TRUE(listed.get());
    EXPECT_TRUE(admitted.get());
    EXPECT_EQ(wait_for(queue, 1, c.after).status, c.after);
    // The refused upload leaves the record in the outbox for the flusher.
    const auto outbox = queue.store().pending_telemetry().value();
    const auto record = std::ranges::find_if(
        outbox, [&](const auto& entry) { return entry.request_id == c.reported; });
    ASSERT_NE(record, outbox.end());
    EXPECT_EQ(record->payload["events"][0]["event"], c.event);
  }
}

// Against a product API that accepts and never answers: the cancel answers
// while its upload is open, and the queue's close halts that upload, whose
// record stays in the outbox for the next start's flusher.
TEST(FinalReport, CancelAnswersFirstAndCloseHaltsItsUpload) {
  QueueFixture f;
  test_support::SilentListener api;
  test_support::ScopedEnv base("MIVRA_API_BASE", api.origin().c_str());
  QueueOptions options = f.options();
  options.upload = nullptr;    // the real upload
  options.run_task = nullptr;  // on the queue's own threads
  Result<JobQueue> queue = JobQueue::create(f.app, options);
  ASSERT_TRUE(queue) << queue.error();
  const std::uint64_t id = stored(*queue, f.local("req"), models::JobStatus::Failed);

  std::future<Status> cancelled =
      std::async(std::launch::async, [&] { return queue->abandon(id); });
  EXPECT_TRUE(wait_until([&] { return answered(cancelled); }));
  EXPECT_TRUE(api.wait_until_open(1));
  queue->close();
  EXPECT_TRUE(cancelled.get());
  const auto outbox = queue->store().pending_telemetry().value();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].request_id, "req");
}

}  // namespace
}  // namespace jobs::testing
