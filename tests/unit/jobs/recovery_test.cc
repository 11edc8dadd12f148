/*
 * Tests start-up: unfinished jobs in the store are resent, a completed job's leftover files are
 * cleaned up, work left by a closing queue runs again, and settings are read when a JobQueue is
 * created. Seeder writes rows directly to the database before any queue starts, and tests add
 * pending work files by hand. Each test then starts a queue and checks what it resent, skipped or
 * cleaned up.
 */
#include <gtest/gtest.h>

#include "jobs/work_item.h"
#include "processor/youtube/command.h"
#include "tests/support/job_queue_fixture.h"

namespace jobs::testing {
namespace {

using std::chrono::milliseconds;

// Puts rows into the store before the queue starts, each created at a chosen time.
class Seeder {
 public:
  // The clock callback returns created_at_, so each insert is stamped with the time that add set
  // just before it.
  Seeder() {
    db_.emplace(
        database::Database::open(default_database_path(), [this] { return created_at_; }).value());
  }
  std::uint64_t add(const models::CaptureBatch& batch, int created_ms, models::JobStatus status) {
    created_at_ = std::chrono::system_clock::time_point(milliseconds(created_ms));
    const std::uint64_t id = db_->insert_once(batch)->first.id;
    // When stage_for gives no stage for the status, Processing is stored as the stage.
    const models::JobStage stage = models::stage_for(status).value_or(models::JobStage::Processing);
    EXPECT_TRUE(db_->update(id, status, stage, std::nullopt, {}, std::nullopt));
    return id;
  }
  // Stores truncated JSON as the request, so reading it at start fails.
  void corrupt_request(std::uint64_t id) {
    db_->connection()->sql().exec("UPDATE jobs SET request_json = '{\"requestId\":' WHERE id = " +
                                  std::to_string(id));
  }

 private:
  std::chrono::system_clock::time_point created_at_;
  std::optional<database::Database> db_;
};

// Unfinished rows run oldest first: a, then d (same time as a, later id), then b, then c.
// Unreadable "bad" is logged and skipped, and finished rows are not resent. Only c's pending file
// matches its own request, so only c uses its saved folder, while a's torn file and b's foreign
// file fall back to the default.
TEST(Recovery, ResendsUnfinishedJobsOldestFirst) {
  QueueFixture f;
  std::vector<std::pair<std::string, std::filesystem::path>> runs;
  std::mutex mutex;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        {
          std::lock_guard lock(mutex);
          runs.emplace_back(b.request_id, d);
        }
        return write_clips(b, d, cb);
      });
  const std::filesystem::path elsewhere = f.home.root() / "Elsewhere";
  {
    Seeder seed;
    const std::uint64_t a = seed.add(f.local("a"), 1000, models::JobStatus::Processing);
    const std::uint64_t b = seed.add(f.local("b"), 2000, models::JobStatus::Waiting);
    const std::uint64_t c = seed.add(f.local("c"), 3000, models::JobStatus::Queued);
    seed.add(f.local("d"), 1000, models::JobStatus::Queued);
    seed.add(f.local("done"), 500, models::JobStatus::Completed);
    seed.add(f.local("failed"), 500, models::JobStatus::Failed);
    seed.add(f.local("cancelled"), 500, models::JobStatus::Cancelled);
    const std::uint64_t bad = seed.add(f.local("bad"), 2500, models::JobStatus::Queued);
    seed.corrupt_request(bad);
    // c resumes with the folder it was admitted with; b's file belongs to another request.
    test_support::write_file(
        pending_path(c),
        write_work_item(WorkItem{c, f.local("c"), std::nullopt, elsewhere}).value());
    test_support::write_file(
        pending_path(b),
        write_work_item(WorkItem{b, f.local("x"), std::nullopt, elsewhere}).value());
    test_support::write_file(pending_path(a), "{\"id\":1,\"batch\":");  // torn
  }
  JobQueue queue = f.start();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return runs.size() == 4;
  }));
  // Sleeps briefly, then checks again that no fifth run started.
  std::this_thread::sleep_for(milliseconds(50));
  std::lock_guard lock(mutex);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].first, "a");
  EXPECT_EQ(runs[1].first, "d");
  EXPECT_EQ(runs[2].first, "b");
  EXPECT_EQ(runs[3].first, "c");
  EXPECT_EQ(runs[0].second, default_output_dir());
  EXPECT_EQ(runs[2].second, default_output_dir());
  EXPECT_EQ(runs[3].second, elsewhere);
  // "bad" was the eighth row inserted, hence Job 8.
  EXPECT_NE(f.log().find("] Job 8: stored request could not be read: "), std::string::npos);
}

// A Completed row still has a pending file and a completion marker. Start must delete both without
// running the processor.
TEST(Recovery, FinishesTheCleanUpOfACompletedJob) {
  QueueFixture f;
  std::uint64_t id = 0;
  {
    Seeder seed;
    id = seed.add(f.local("done"), 1000, models::JobStatus::Completed);
  }
  const std::filesystem::path folder = f.home.root() / "Out";
  test_support::write_file(
      pending_path(id),
      write_work_item(WorkItem{id, f.local("done"), std::nullopt, folder}).value());
  test_support::write_file(completion_marker(folder, "done"), "[]");
  JobQueue queue = f.start();
  // Checked right after start returns, so this clean-up must already be done during start.
  EXPECT_FALSE(std::filesystem::exists(pending_path(id)));
  EXPECT_FALSE(std::filesystem::exists(completion_marker(folder, "done")));
  EXPECT_TRUE(f.processor->calls().empty());
}

// A cut handed to a queue that is closing (the lanes outlive the queue at
// quit) stays in the store with its pending file, and the next start runs it.
TEST(Recovery, WorkLeftByAClosingQueueRunsAtTheNextStart) {
  // leave must get job 1 handed to a closed queue and returns that call's result. left is the
  // status the row must keep.
  struct Case {
    const char* name;
    // Leaves job 1 with the closed queue; answers the call that handed it over.
    std::function<Result<models::JobRecord>(QueueFixture&, const JobQueue&)> leave;
    models::JobStatus left;
  };
  const Case cases[] = {
      {"admitted after close",
       [](QueueFixture& f, const JobQueue& queue) {
         // Closing first means the admitted job is stored as Queued but never run by this queue.
         queue.close();
         return queue.enqueue_work(f.local("req"), std::nullopt);
       },
       models::JobStatus::Queued},
      {"retried after close",
       [](QueueFixture& f, const JobQueue& queue) {
         f.processor->set([](const models::CaptureBatch&, const std::filesystem::path&,
                             const BatchCallbacks&) { return fail_with("Unsupported codec"); });
         EXPECT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
         wait_for(queue, 1, models::JobStatus::Failed);
         // Resetting the processor lets the run at the next start succeed, as the loop then
         // requires.
         f.processor->set({});
         queue.close();
         return queue.retry(1);
       },
       models::JobStatus::Queued},
      // A publishing run outlives the exit's cancel; when it still ends with a
      // network fault, the retry timers have stopped.
      {"network fault after the timers stopped",
       [](QueueFixture& f, const JobQueue& queue) {
         // Atomic because the processor thread sets it while the test thread polls.
         std::atomic<bool> publishing{false};
         f.processor->set(
             [&](const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks&) {
               EXPECT_TRUE(processor::cancellation::current().begin_publish());
               publishing = true;
               EXPECT_TRUE(f.notifier->wait_for_stop());  // the close stops it after the timers
               return ProcessResult(
                   std::unexpected(processor::ProcessError::network("Connection reset by peer")));
             });
         Result<models::JobRecord> admitted = queue.enqueue_work(f.local("req"), std::nullopt);
         EXPECT_TRUE(wait_until([&] { return publishing.load(); }));
         queue.close();
         f.processor->set({});
         return admitted;
       },
       models::JobStatus::Waiting},
  };
  // The inner scope destroys the closed queue before a second queue starts over the same fixture
  // files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    {
      JobQueue queue = f.start();
      Result<models::JobRecord> handed = c.leave(f, queue);
      EXPECT_EQ(handed ? handed->id : 0, 1u) << (handed ? "" : handed.error());
      const std::vector<models::JobRecord> jobs = queue.list().value();
      EXPECT_EQ(jobs.empty() ? "no row" : std::string(models::to_string(jobs.front().status)),
                models::to_string(c.left));
      EXPECT_TRUE(std::filesystem::exists(pending_path(1)));
    }
    // A new queue over the same home reads job 1 from the store and its pending file and completes
    // it.
    JobQueue next = f.start();
    const models::JobRecord done = wait_for(next, 1, models::JobStatus::Completed);
    EXPECT_EQ(done.batch.request_id, "req");
  }
}

// Settings rules from the table: a string outputFolder is used even when empty, and a non-string
// one is ignored. braveCookies true selects brave only when cookieBrowser is missing or null, and
// the string "true" does not count. The name "none" makes creation fail.
TEST(StartUp, SettingsDecideTheOutputFolderAndCookieBrowser) {
  struct Case {
    const char* settings;
    std::optional<std::string> output;  // none: the default folder
    std::string browser;
    std::string error;
  };
  const Case cases[] = {
      {"", std::nullopt, "", ""},
      {R"({"outputFolder":"/media/clips","cookieBrowser":"firefox"})", "/media/clips", "firefox",
       ""},
      {R"({"outputFolder":""})", "", "", ""},
      {R"({"outputFolder":7})", std::nullopt, "", ""},
      {R"({"cookieBrowser":"","braveCookies":true})", std::nullopt, "", ""},
      {R"({"cookieBrowser":null,"braveCookies":true})", std::nullopt, "brave", ""},
      {R"({"braveCookies":"true"})", std::nullopt, "", ""},
      {R"({"cookieBrowser":"none"})", std::nullopt, "", "Unsupported browser session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    QueueFixture f;
    // An empty settings string stands for no settings file at all.
    if (std::string(c.settings).empty()) {
      std::filesystem::remove(f.app.settings->path());
    } else {
      f.settings(c.settings);
    }
    Result<JobQueue> queue = JobQueue::create(f.app, f.options());
    if (!c.error.empty()) {
      EXPECT_EQ(queue.error(), c.error);
      continue;
    }
    ASSERT_TRUE(queue) << queue.error();
    EXPECT_EQ(queue->output_dir(), c.output.value_or(display_path(default_output_dir())));
    EXPECT_EQ(queue->cookie_browser().id(), c.browser);
    EXPECT_EQ(queue->active_preset().quality_height, std::nullopt);
  }
}

// A folder at the database path makes the store fail to open, and create returns an error instead
// of a queue.
TEST(StartUp, AStoreThatCannotOpenEndsStartUp) {
  QueueFixture f;
  std::filesystem::create_directories(default_database_path());  // a folder where the file belongs
  Result<JobQueue> queue = JobQueue::create(f.app, f.options());
  EXPECT_FALSE(queue);
}

}  // namespace
}  // namespace jobs::testing
