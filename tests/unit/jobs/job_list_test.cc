// The kept job list: one reading is shared while nothing changed, and every
// write (the worker's, a retry's, a removal's, live per-cut progress) gives
// a new reading that shows it.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/job_queue_fixture.h"

namespace jobs::testing {
namespace {

const models::JobRecord* find(const SharedJobList& list, std::uint64_t id) {
  for (const models::JobRecord& job : list->jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

SharedJobList current(const JobQueue& queue) {
  Result<SharedJobList> list = queue.current_list();
  EXPECT_TRUE(list) << list.error();
  return list ? *list : std::make_shared<const JobList>();
}

TEST(JobList, EveryWriteGivesANewReadingAndNothingElseDoes) {
  QueueFixture f;
  Gate first_run;
  Gate second_run;
  std::atomic<int> runs{0};
  f.processor->set(
      [&](const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks& cb) {
        const bool first = runs.fetch_add(1) == 0;
        cb.range("r0", models::JobStage::Downloading, first ? 30 : 60, std::nullopt, std::nullopt);
        (first ? first_run : second_run).wait();
        return fail_with("Unsupported codec");
      });
  JobQueue queue = f.start();

  const SharedJobList empty = current(queue);
  EXPECT_TRUE(empty->jobs.empty());
  EXPECT_EQ(current(queue), empty);  // the same reading, not read again

  // Admission, then the worker's writes and its live progress.
  const std::uint64_t id = queue.enqueue_work(f.local("req"), std::nullopt)->id;
  const SharedJobList admitted = current(queue);
  ASSERT_NE(admitted, empty);
  ASSERT_TRUE(find(admitted, id));
  ASSERT_TRUE(wait_until([&] {
    const models::JobRecord* job = find(current(queue), id);
    return job && job->range_progress.contains("r0");
  }));
  const SharedJobList running = current(queue);
  EXPECT_EQ(find(running, id)->range_progress.at("r0").progress, 30);
  EXPECT_EQ(find(running, id)->status, models::JobStatus::Processing);
  EXPECT_EQ(current(queue), running);  // the worker waits: nothing changes
  EXPECT_EQ(running->stamps.size(), running->jobs.size());

  first_run.open();
  wait_for(queue, id, models::JobStatus::Failed);
  const SharedJobList failed = current(queue);
  EXPECT_NE(failed->version, running->version);

  // A retry writes the row back to queued before the worker sees it again.
  const std::uint64_t before_retry = queue.store().jobs_version();
  Result<models::JobRecord> retried = queue.retry(id);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_NE(queue.store().jobs_version(), before_retry);
  EXPECT_TRUE(models::is_active(retried->status));
  ASSERT_TRUE(wait_until([&] {
    const models::JobRecord* job = find(current(queue), id);
    return job && job->range_progress.contains("r0") &&
           job->range_progress.at("r0").progress == std::optional<std::uint8_t>(60);
  }));
  second_run.open();
  wait_for(queue, id, models::JobStatus::Failed);

  // The bridge's and the window's readers see the same state.
  EXPECT_TRUE(queue.active()->empty());
  EXPECT_EQ(*queue.list(), current(queue)->jobs);

  ASSERT_TRUE(queue.remove(id));
  EXPECT_FALSE(find(current(queue), id));
}

TEST(JobList, RowsWrittenBesideTheQueueKeepTheListOrder) {
  QueueFixture f;
  JobQueue queue = f.start();
  const database::Database store = queue.store();
  std::vector<std::uint64_t> ids;
  for (const char* request : {"a", "b", "c", "d"}) {
    ids.push_back(store.insert_once(f.local(request))->first.id);
    ASSERT_TRUE(store.update(ids.back(), models::JobStatus::Completed, models::JobStage::Completed,
                             100, {}, std::nullopt));
  }
  // Read once, then change rows one at a time: each reading matches the store's own list.
  current(queue);
  const auto matches_store = [&] {
    const SharedJobList listed = current(queue);
    const Result<std::vector<models::JobRecord>> stored = store.list();
    return stored && listed->jobs == *stored;
  };
  ASSERT_TRUE(store.update(ids[1], models::JobStatus::Failed, models::JobStage::Failed,
                           std::nullopt, {}, std::string("gone")));
  EXPECT_TRUE(matches_store());
  ASSERT_TRUE(store.remove(ids[2]));
  EXPECT_TRUE(matches_store());
  ids.push_back(store.insert_once(f.local("e"))->first.id);
  EXPECT_TRUE(matches_store());
  EXPECT_EQ(current(queue)->jobs.size(), 4u);
}

}  // namespace
}  // namespace jobs::testing
