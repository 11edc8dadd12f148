/*
 * Drives the job queue through a test fixture with a fake processor and a fake trash, checking two
 * operations. clear_library must move each job's clips, staging folders and pending files to the
 * trash, remove empty library folders and empty the store. It must refuse before moving anything
 * when a stored row blocks it, and stop midway, keeping the store, when the trash refuses a file.
 * report_terminal must queue a final-state record in the telemetry outbox and hand its upload to a
 * task runner, uploading before it answers only when queuing failed.
 */
#include <gtest/gtest.h>

#include "jobs/cut_telemetry.h"
#include "jobs/work_item.h"
#include "tests/support/job_queue_fixture.h"

namespace jobs::testing {
namespace {

// Keeps the trash's moved paths as bare file names in the order it returns them, so comparing with
// a vector also checks the order of the moves.
std::vector<std::string> trashed_names(const platform::FakeTrash& trash) {
  std::vector<std::string> names;
  for (const auto& path : trash.moved()) names.push_back(path.filename().string());
  return names;
}

TEST(LibraryCleanUp, MovesEveryJobsFilesToTheTrashAndEmptiesTheStore) {
  QueueFixture f;
  f.processor->set(
      [](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        // Only the request named broken fails, and it leaves a staging folder behind first, so the
        // cleanup has a failed job's leftovers to find.
        if (b.request_id == "broken") {
          std::filesystem::create_directories(staging_dir(d, b.request_id));
          return fail_with("Unsupported codec");
        }
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  // Job 1 has two ranges and so produces kept-r0.mp4 and kept-r1.mp4.
  ASSERT_TRUE(queue.enqueue_work(f.local("kept", 2), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Completed);
  ASSERT_TRUE(queue.enqueue_work(f.local("deleted"), std::nullopt));
  const models::JobRecord deleted = wait_for(queue, 2, models::JobStatus::Completed);
  // Job 2's only file is already gone, so the cleanup must not stop on it; nothing of job 2 shows
  // up in the trash.
  std::filesystem::remove(deleted.artifacts.at(0).path);  // the user deleted it beforehand
  const std::filesystem::path other = f.home.root() / "Other";
  // Job 3 runs with another output folder, and the default is restored before cleaning, so its
  // staging folder must be found under Other, where it ran, and not under the current output
  // folder.
  queue.set_output_dir(other);
  ASSERT_TRUE(queue.enqueue_work(f.local("broken"), std::nullopt));
  wait_for(queue, 3, models::JobStatus::Failed);
  queue.set_output_dir(default_output_dir());
  // A nested folder with no files, plus a stored colour for it, checks that empty folders are
  // removed and folder colours cleared.
  std::filesystem::create_directories(default_output_dir() / "Empty" / "Deeper");
  ASSERT_TRUE(queue.store().save_folder("Empty", "#112233"));

  ASSERT_TRUE(queue.clear_library());
  // The failed job 3's pending-3.json and .mivra-broken staging folder are trashed before job 1's
  // clips; the empty folders are removed without passing through the trash.
  EXPECT_EQ(trashed_names(*f.trash), (std::vector<std::string>{"pending-3.json", ".mivra-broken",
                                                               "kept-r0.mp4", "kept-r1.mp4"}));
  EXPECT_FALSE(std::filesystem::exists(staging_dir(other, "broken")));
  EXPECT_FALSE(std::filesystem::exists(default_output_dir() / "Empty"));
  EXPECT_TRUE(queue.list()->empty());
  EXPECT_TRUE(queue.store().folder_colors()->empty());
  // Row ids start again at 1.
  EXPECT_EQ(queue.enqueue_work(f.local("next"), std::nullopt)->id, 1u);
}

TEST(LibraryCleanUp, RefusalsMoveNothing) {
  QueueFixture f;
  JobQueue queue = f.start();
  models::CaptureBatch unsafe = f.local("x");
  // Written straight into the store, past the queue's admission, so the stored request ID holds a
  // parent-folder step.
  unsafe.request_id = "../escape";
  const std::uint64_t id = queue.store().insert_once(unsafe)->first.id;
  ASSERT_TRUE(queue.store().update(id, models::JobStatus::Failed, models::JobStage::Failed,
                                   std::nullopt, {}, std::nullopt));
  EXPECT_EQ(queue.clear_library().error(), "A stored request has an invalid ID; cleanup stopped");
  ASSERT_TRUE(queue.store().update(id, models::JobStatus::Queued, models::JobStage::Queued,
                                   std::nullopt, {}, std::nullopt));
  // The ID is still invalid here, yet the queued status gives the other refusal, so the active-job
  // check runs before the ID check.
  EXPECT_EQ(queue.clear_library().error(), "Wait for downloads to finish before cleaning");
  // Neither refusal moved anything, and the row stays.
  EXPECT_TRUE(f.trash->moved().empty());
  EXPECT_EQ(queue.list()->size(), 1u);
}

TEST(LibraryCleanUp, ATrashRefusalStopsAndKeepsTheStore) {
  QueueFixture f;
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("a", 2), std::nullopt));
  const models::JobRecord done = wait_for(queue, 1, models::JobStatus::Completed);
  // The second of the two clips is refused, so the first has already been moved when the error
  // comes back: moves are not undone, and the store keeps its row.
  f.trash->refuse(done.artifacts.at(1).path, "Permission denied");
  EXPECT_EQ(queue.clear_library().error(), "Permission denied");
  EXPECT_EQ(f.trash->moved().size(), 1u);
  EXPECT_EQ(queue.list()->size(), 1u);
}

// Runs the upload task on the calling thread, as the queue's posts would.
void run_here(std::function<void()> task) {
  // Running the task at once makes every upload finish before report_terminal returns, so counts
  // can be checked right after the call.
  task();
}

TEST(ReportTerminal, QueuesThenUploads) {
  QueueFixture f;
  JobQueue queue = f.start();
  const database::Database db = queue.store();
  const models::CaptureBatch batch = f.local("req");
  int uploads = 0;
  const auto report = [&](const UploadRecord& upload, std::string_view status,
                          std::string_view event) {
    return report_terminal(queue_terminal(db, batch, status, event), upload, db, run_here);
  };
  // A refused upload still reports success because the record sits in the outbox; uploads becomes
  // 1.
  EXPECT_TRUE(report([&](const json::Value&) { return ++uploads, false; }, "failed",
                     "Retry admission failed"));
  ASSERT_EQ(db.pending_telemetry()->size(), 1u);
  EXPECT_EQ(db.pending_telemetry()->at(0).payload["failure_reason"], "Retry admission failed");
  // One accepted upload call leaves the outbox empty, although the earlier refused record of the
  // same request was there before.
  EXPECT_TRUE(
      report([&](const json::Value&) { return ++uploads, true; }, "cancelled", "Cut cancelled"));
  EXPECT_TRUE(db.pending_telemetry()->empty());
  // An empty upload function uploads nothing: the record is only queued, the call still succeeds,
  // and uploads stays at 2.
  EXPECT_TRUE(report({}, "cancelled", "Cut cancelled"));
  EXPECT_EQ(db.pending_telemetry()->size(), 1u);
  EXPECT_EQ(uploads, 2);
}

TEST(ReportTerminal, FailsOnlyWhenTheRecordCouldNeitherBeQueuedNorUploaded) {
  QueueFixture f;
  JobQueue queue = f.start();
  const database::Database db = queue.store();
  // Without the outbox table queuing fails, so the answer rests on the upload alone.
  db.connection()->sql().exec("DROP TABLE telemetry_outbox");
  const models::CaptureBatch batch = f.local("req");
  const auto report = [&](const UploadRecord& upload, std::string_view event) {
    return report_terminal(queue_terminal(db, batch, "cancelled", event), upload, db, run_here);
  };
  EXPECT_TRUE(report([](const json::Value&) { return true; }, "Cut cancelled"));
  EXPECT_EQ(report([](const json::Value&) { return false; }, "Queue admission failed").error(),
            "Could not report this cut's final state. Reconnect and try again.");
}

// A queued record's upload is a task the caller does not wait for; a record
// that could not be queued is uploaded before the answer, which depends on it.
TEST(ReportTerminal, OnlyARecordOutsideTheOutboxIsUploadedBeforeTheAnswer) {
  QueueFixture f;
  JobQueue queue = f.start();
  const database::Database db = queue.store();
  const models::CaptureBatch batch = f.local("req");
  std::vector<std::function<void()>> tasks;
  // Stores tasks instead of running them, to show which uploads wait for the runner and which run
  // before the answer.
  const TaskRunner later = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
  int uploads = 0;
  const UploadRecord accept = [&](const json::Value&) { return ++uploads, true; };

  EXPECT_TRUE(
      report_terminal(queue_terminal(db, batch, "cancelled", "Cut cancelled"), accept, db, later));
  // The record is queued and its upload handed to the runner, not made yet.
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(db.pending_telemetry()->size(), 1u);
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(db.pending_telemetry()->empty());

  db.connection()->sql().exec("DROP TABLE telemetry_outbox");
  // With the table gone the upload runs on the calling thread before the answer, and no task is
  // added.
  EXPECT_TRUE(
      report_terminal(queue_terminal(db, batch, "cancelled", "Cut cancelled"), accept, db, later));
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(tasks.size(), 1u);
}

}  // namespace
}  // namespace jobs::testing
