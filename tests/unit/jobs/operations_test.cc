/*
 * Exercises the user-facing JobQueue operations (retry, abandon, remove, list, show,
 * extension_batch, prepare, shutdown and replacement runs) against a QueueFixture whose fake
 * processor each test scripts through f.processor->set. Jobs are either seeded straight into a
 * chosen status with stored() or admitted with enqueue_work and run by the worker thread. Gate
 * objects pause a run so the test can act while a job is queued, running or publishing. Results
 * are read back through list(), the pending work file at pending_path(id), the staging folder, the
 * fixture log and the store's pending telemetry. Because the worker runs concurrently, wait_for
 * and wait_until poll rather than read once.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "jobs/work_item.h"
#include "tests/support/job_queue_fixture.h"

namespace jobs::testing {
namespace {

// Scans the whole list for the id. A missing job records a non-fatal failure and returns Queued,
// so the caller still has a value to compare.
models::JobStatus status_of(const JobQueue& queue, std::uint64_t id) {
  const std::vector<models::JobRecord> jobs = queue.list().value();
  for (const models::JobRecord& job : jobs) {
    if (job.id == id) return job.status;
  }
  ADD_FAILURE() << "no job " << id;
  return models::JobStatus::Queued;
}

// For each starting status, three separate jobs are seeded, so retry, cancel and remove each act
// on an untouched row instead of on a row a previous step changed.
TEST(UserOperations, WhatEachOperationDoesInEachStatus) {
  using S = models::JobStatus;
  // Each string is the expected error text, and an empty one means the call must succeed.
  // after_cancel is the status the cancelled job must show next. For example, Completed stays
  // Completed even though its cancel succeeds.
  struct Case {
    S status;
    std::string retry;  // "" for success
    std::string cancel;
    S after_cancel;
    std::string remove;
  };
  const std::string refused_retry = "This download is cancelled or already scheduled to retry";
  const std::string active = "This job is already active";
  const std::string cancel_first = "Cancel this download first";
  // Read across: retry is refused for Cancelled and Waiting with one text and for Queued and
  // Processing as already active, so only Completed and Failed rerun. Remove is refused for
  // Waiting, Queued and Processing until the job is cancelled.
  const Case cases[] = {
      {S::Cancelled, refused_retry, "", S::Cancelled, ""},
      {S::Waiting, refused_retry, "", S::Cancelled, cancel_first},
      {S::Queued, active, "", S::Cancelled, cancel_first},
      {S::Processing, active, "", S::Cancelled, cancel_first},
      {S::Completed, "", "", S::Completed, ""},
      {S::Failed, "", "", S::Cancelled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.status)));
    // A fresh fixture per case keeps ids, files and telemetry from leaking between statuses.
    QueueFixture f;
    JobQueue queue = f.start();
    const std::uint64_t for_retry = stored(queue, f.local("retry"), c.status);
    const std::uint64_t for_cancel = stored(queue, f.local("cancel"), c.status);
    const std::uint64_t for_remove = stored(queue, f.local("remove"), c.status);

    Result<models::JobRecord> retried = queue.retry(for_retry);
    if (c.retry.empty()) {
      ASSERT_TRUE(retried) << retried.error();
      EXPECT_EQ(retried->id, for_retry);  // queued, or already taken by the worker
      // Waiting for Completed shows that the retried job actually ran on the worker, not just that
      // the call returned.
      wait_for(queue, for_retry, S::Completed);
    } else {
      EXPECT_EQ(retried.error(), c.retry);
      // A refused retry must leave the stored status unchanged.
      EXPECT_EQ(status_of(queue, for_retry), c.status);
    }

    Status cancelled = queue.abandon(for_cancel);
    // Mapping success to an empty string lets one comparison check both the success cases and the
    // refusal texts.
    EXPECT_EQ(cancelled ? "" : cancelled.error(), c.cancel);
    EXPECT_EQ(status_of(queue, for_cancel), c.after_cancel);

    Status removed = queue.remove(for_remove);
    EXPECT_EQ(removed ? "" : removed.error(), c.remove);
    const auto jobs = queue.list().value();
    // A job must be gone exactly when its remove was expected to succeed, and present after a
    // refusal.
    const bool gone =
        std::ranges::none_of(jobs, [&](const auto& job) { return job.id == for_remove; });
    EXPECT_EQ(gone, c.remove.empty());
  }
}

// Id 9 never exists here. Retry and abandon report different not-found texts, while remove of an
// absent id succeeds, so removing twice is harmless.
TEST(UserOperations, MissingJobs) {
  QueueFixture f;
  JobQueue queue = f.start();
  EXPECT_EQ(queue.retry(9).error(), "Record not found");
  EXPECT_EQ(queue.abandon(9).error(), "Download not found");
  EXPECT_TRUE(queue.remove(9));
}

// "first" holds the worker at the gate, so "second" is still queued when it is cancelled. The
// cancel must at once delete its pending file and staging folder, log it and record telemetry, and
// the worker must later skip its queued work.
TEST(UserOperations, CancelOfAQueuedJobRemovesItsFilesAndTheWorkerSkipsIt) {
  QueueFixture f;
  Gate gate;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        // When gate.wait() returns false, the run ends as cancelled instead of writing clips.
        if (b.request_id == "first" && !gate.wait()) {
          return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
        }
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("first"), std::nullopt));
  const std::uint64_t second = queue.enqueue_work(f.local("second"), std::nullopt)->id;
  // The staging folder is made by hand, as a run would make it, to show that cancel removes it
  // even for a job that never started.
  const std::filesystem::path staging = staging_dir(default_output_dir(), "second");
  std::filesystem::create_directories(staging);
  ASSERT_TRUE(queue.abandon(second));
  EXPECT_EQ(status_of(queue, second), models::JobStatus::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(pending_path(second)));
  EXPECT_FALSE(std::filesystem::exists(staging));
  // The log names job=2 because "second" was the second job admitted to a fresh queue.
  EXPECT_NE(f.log().find("] job=2 cancelled\n"), std::string::npos);
  // Exactly one telemetry entry exists so far: the cancel itself, with "Cut cancelled" as its
  // first event.
  const auto entries = queue.store().pending_telemetry().value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].payload["events"][0]["event"], "Cut cancelled");
  // A second cancel reports the cancellation once more.
  EXPECT_TRUE(queue.abandon(second));
  gate.open();
  wait_for(queue, 1, models::JobStatus::Completed);
  // The short sleep gives the worker time to reach second's work item after first completes.
  // calls() must still list only "first".
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.processor->calls(), std::vector<std::string>{"first"});
  EXPECT_EQ(status_of(queue, second), models::JobStatus::Cancelled);
}

// Cancels a job mid-run. The processor reports range progress, creates its staging folder, then
// blocks. After abandon, the worker must delete the pending file and staging folder and clear the
// live progress.
TEST(UserOperations, CancelOfARunningJobKillsItAndTheWorkerCleansUp) {
  QueueFixture f;
  Gate never;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        cb.range("r0", models::JobStage::Downloading, 10, 1000, 720);
        std::filesystem::create_directories(staging_dir(d, b.request_id));
        never.wait();
        return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("run"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Processing);
  // Waits for the range report to show in list(), so the cancel hits a job whose live progress
  // must then be cleared.
  ASSERT_TRUE(wait_until([&] { return !queue.list()->at(0).range_progress.empty(); }));
  ASSERT_TRUE(queue.abandon(1));
  // Clean-up happens on the worker after the run returns, hence the polling instead of a single
  // check.
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(pending_path(1)); }));
  ASSERT_TRUE(wait_until(
      [&] { return !std::filesystem::exists(staging_dir(default_output_dir(), "run")); }));
  EXPECT_TRUE(queue.list()->at(0).range_progress.empty());
  EXPECT_EQ(status_of(queue, 1), models::JobStatus::Cancelled);
  // Only the cancel's record: the worker reports nothing for a cancelled job.
  EXPECT_EQ(queue.store().pending_telemetry()->size(), 1u);
}

// A failed job's retry must reuse the output folder recorded in its pending file at admission, not
// the folder set afterwards.
TEST(UserOperations, RetryUsesThePendingFileWhenItIsThisJobs) {
  QueueFixture f;
  std::vector<std::filesystem::path> folders;
  std::mutex mutex;
  // fail_next makes only the first run fail. The mutex guards it and folders because the processor
  // runs on the worker thread while the test reads folders.
  bool fail_next = true;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        {
          std::lock_guard lock(mutex);
          folders.push_back(d);
          if (fail_next) {
            fail_next = false;
            return fail_with("Unsupported codec");
          }
        }
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  const std::filesystem::path admitted_folder = f.home.root() / "Admitted";
  queue.set_output_dir(admitted_folder);
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  const models::JobRecord failed = wait_for(queue, 1, models::JobStatus::Failed);
  EXPECT_EQ(failed.error, "Unsupported codec");
  // Changing the folder between the failure and the retry is what makes the check meaningful:
  // folders[1] must still be the admitted folder.
  queue.set_output_dir(f.home.root() / "Later");
  ASSERT_TRUE(queue.retry(1));
  wait_for(queue, 1, models::JobStatus::Completed);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], admitted_folder);
}

// When the pending file belongs to a different request, retry must ignore it and run the job's own
// batch in the default output folder.
TEST(UserOperations, RetryIgnoresAPendingFileOfAnotherRequest) {
  QueueFixture f;
  std::filesystem::path used;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        used = d;
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  const std::uint64_t id = stored(queue, f.local("mine"), models::JobStatus::Failed);
  // Replaces the seeded job's pending file with a work item for another request and another
  // folder.
  test_support::write_file(
      pending_path(id),
      write_work_item(WorkItem{id, f.local("someone-else"), std::nullopt, "/elsewhere"}).value());
  ASSERT_TRUE(queue.retry(id));
  wait_for(queue, id, models::JobStatus::Completed);
  EXPECT_EQ(used, default_output_dir());
  EXPECT_EQ(f.processor->calls(), std::vector<std::string>{"mine"});
}

TEST(UserOperations, ARetriedCompletedJobCanBeCancelled) {
  QueueFixture f;
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Completed);  // its publish fence was taken
  Gate never;
  // The processor is swapped only after the first run completed, so only the retried run blocks.
  f.processor->set(
      [&](const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks&) {
        never.wait();
        return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
      });
  ASSERT_TRUE(queue.retry(1));
  wait_for(queue, 1, models::JobStatus::Processing);
  EXPECT_TRUE(queue.abandon(1));
  EXPECT_EQ(status_of(queue, 1), models::JobStatus::Cancelled);
}

// Once a run has called begin_publish on its cancellation, abandon is refused with a finishing
// message and the run still completes normally.
TEST(UserOperations, APublishingJobCannotBeCancelled) {
  QueueFixture f;
  Gate gate;
  // Atomic because the processor thread sets it while the test thread polls it.
  std::atomic<bool> publishing{false};
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        EXPECT_TRUE(processor::cancellation::current().begin_publish());
        publishing = true;
        gate.wait();
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Processing);
  // Waiting on both the call and the flag makes sure the cancel lands after begin_publish
  // succeeded.
  ASSERT_TRUE(wait_until([&] { return f.processor->calls().size() == 1; }));
  ASSERT_TRUE(wait_until([&] { return publishing.load(); }));
  EXPECT_EQ(queue.abandon(1).error(),
            "This clip is finishing. It will appear in your library shortly.");
  gate.open();
  wait_for(queue, 1, models::JobStatus::Completed);
}

TEST(UserOperations, ARemovedJobsIdGoesToANewJobThatRuns) {
  QueueFixture f;
  Gate hold;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        if (b.request_id == "blocker" && !hold.wait()) {
          return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
        }
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  ASSERT_EQ(queue.enqueue_work(f.local("blocker"), std::nullopt)->id, 1u);
  // Queued behind the blocker, cancelled and removed while its work is still in the channel.
  ASSERT_EQ(queue.enqueue_work(f.local("old"), std::nullopt)->id, 2u);
  ASSERT_TRUE(queue.abandon(2));
  ASSERT_TRUE(queue.remove(2));
  // Row ids restart from the largest one present, so the new job gets 2 again.
  ASSERT_EQ(queue.enqueue_work(f.local("new"), std::nullopt)->id, 2u);
  hold.open();
  const models::JobRecord done = wait_for(queue, 2, models::JobStatus::Completed);
  EXPECT_EQ(done.batch.request_id, "new");
  // The stale work item left in the channel for the removed "old" must not start a run, so calls
  // holds only "blocker" and "new".
  EXPECT_EQ(f.processor->calls(), (std::vector<std::string>{"blocker", "new"}));
}

// Live range progress from the processor is laid over the stored record in list(). Traced here: r0
// moves to Processing, loses its 40 but keeps 4,000,000 and 720. r1 takes 20, loses its 100 and
// keeps 1080.
TEST(UserOperations, ListLaysLiveProgressOverTheStore) {
  QueueFixture f;
  Gate gate;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        cb.range("r0", models::JobStage::Downloading, 40, 4'000'000, 720);
        cb.range("r0", models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
        cb.range("r1", models::JobStage::Downloading, 10, 100, 1080);
        cb.range("r1", models::JobStage::Downloading, 20, std::nullopt, std::nullopt);
        gate.wait();
        return fail_with("Unsupported codec");
        (void)b;
        (void)d;
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req", 2), std::nullopt));
  ASSERT_TRUE(wait_until([&] { return queue.list()->at(0).range_progress.size() == 2; }));
  auto progress = queue.list()->at(0).range_progress;
  EXPECT_EQ(progress["r0"],
            (models::RangeProgress{models::JobStage::Processing, std::nullopt, 4'000'000, 720}));
  EXPECT_EQ(progress["r1"],
            (models::RangeProgress{models::JobStage::Downloading, 20, std::nullopt, 1080}));
  // active() lists the job while it runs and is empty once it has failed.
  EXPECT_EQ(queue.active()->size(), 1u);
  gate.open();
  wait_for(queue, 1, models::JobStatus::Failed);
  progress = queue.list()->at(0).range_progress;
  // After the failure, each range's stage shows as Failed instead of its last live stage.
  EXPECT_EQ(progress["r0"].stage, models::JobStage::Failed);
  EXPECT_EQ(progress["r1"].stage, models::JobStage::Failed);
  EXPECT_TRUE(queue.active()->empty());
}

// Cancelling a failed job must still delete its staging folder and pending file after its source
// file has been deleted.
TEST(UserOperations, CancelOfAFailedJobWhoseSourceMovedStillCleansUp) {
  QueueFixture f;
  f.processor->set(
      [](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks&) {
        std::filesystem::create_directories(staging_dir(d, b.request_id));
        return fail_with("Unsupported codec");
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Failed);
  std::filesystem::remove(f.source());
  ASSERT_TRUE(queue.abandon(1));
  EXPECT_FALSE(std::filesystem::exists(staging_dir(default_output_dir(), "req")));
  EXPECT_FALSE(std::filesystem::exists(pending_path(1)));
  EXPECT_EQ(status_of(queue, 1), models::JobStatus::Cancelled);
}

// In combined mode the run writes the joined file, lets the cancel land, then still returns it as
// an artifact. The cancel must win, so the file is deleted from the output folder.
TEST(UserOperations, ACombinedFileJoinedBeforeTheCancelLandedIsRemoved) {
  QueueFixture f;
  Gate joined;
  Gate cancelled;
  f.processor->set([&](const models::CaptureBatch& b, const std::filesystem::path& d,
                       const BatchCallbacks&) {
    // The name is the request id plus " clips.mp4", the same path the final check looks for in the
    // default folder.
    const std::filesystem::path file = d / (b.request_id + " clips.mp4");
    test_support::write_file(file, "joined");
    joined.open();
    cancelled.wait();  // the cancel lands after the join, before the run returns
    return ProcessResult(std::vector<models::Artifact>{
        {models::ArtifactKind::Video, file.string(), std::nullopt, std::nullopt, std::nullopt}});
  });
  JobQueue queue = f.start();
  models::CaptureBatch batch = f.local("req", 2);
  batch.output_mode = models::BatchOutput::Combined;
  ASSERT_TRUE(queue.enqueue_work(batch, std::nullopt));
  joined.wait();
  ASSERT_TRUE(queue.abandon(1));
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(pending_path(1)); }));
  EXPECT_FALSE(std::filesystem::exists(default_output_dir() / "req clips.mp4"));
  EXPECT_EQ(status_of(queue, 1), models::JobStatus::Cancelled);
}

// show() needs a window registered as "main". It asks it to show, unminimize and set_focus in that
// order, stops at the first refusal and returns that refusal's text.
TEST(SmallOperations, ShowAsksInOrderAndStopsAtTheFirstRefusal) {
  QueueFixture f;
  JobQueue queue = f.start();
  EXPECT_EQ(queue.show().error(), "Mivra window is unavailable");
  auto window = std::make_shared<platform::FakeWindow>();
  f.windows->put("main", window);
  EXPECT_TRUE(queue.show());
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  // This window refuses "unminimize", so set_focus must never be requested.
  auto refusing = std::make_shared<platform::FakeWindow>();
  refusing->refuse("unminimize", "window is gone");
  f.windows->put("main", refusing);
  EXPECT_EQ(queue.show().error(), "window is gone");
  EXPECT_EQ(refusing->requests(), (std::vector<std::string>{"show", "unminimize"}));
}

// extension_batch drops the batch's own quality height, sets the origin to "extension" and takes
// the active preset's height once one is set. prepare validates ranges without storing a row.
TEST(SmallOperations, ExtensionBatchTakesTheActivePreset) {
  QueueFixture f;
  JobQueue queue = f.start();
  models::CaptureBatch batch = f.local("req");
  batch.preset.quality_height = 1080;
  EXPECT_EQ(queue.extension_batch(batch).preset.quality_height, std::nullopt);
  EXPECT_EQ(queue.extension_batch(batch).capture_origin, "extension");
  queue.set_active_preset(models::ProcessingPreset{720});
  EXPECT_EQ(queue.extension_batch(batch).preset.quality_height, 720);
  EXPECT_TRUE(queue.prepare(batch));
  batch.ranges.clear();
  // An empty range list is refused. The message gives the accepted count as 1 to 20 valid ranges.
  EXPECT_EQ(queue.prepare(batch).error(), "Use 1\u201320 valid ranges");
  // Neither prepare call stores a job.
  EXPECT_TRUE(queue.list()->empty());
}

// Shutdown of a running job leaves it Processing, with its pending file and staging folder in
// place and no telemetry sent, for the next start to pick up.
TEST(SmallOperations, ShutdownLeavesARunningJobsFilesForTheNextStart) {
  QueueFixture f;
  Gate never;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks&) {
        std::filesystem::create_directories(staging_dir(d, b.request_id));
        never.wait();
        return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
      });
  JobQueue queue = f.start();
  queue.shutdown();  // nothing registered yet: nothing happens
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Processing);
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::exists(staging_dir(default_output_dir(), "req")); }));
  queue.shutdown();
  // Gives any clean-up time to happen before checking that none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status_of(queue, 1), models::JobStatus::Processing);
  EXPECT_TRUE(std::filesystem::exists(pending_path(1)));
  EXPECT_TRUE(std::filesystem::exists(staging_dir(default_output_dir(), "req")));
  EXPECT_TRUE(queue.store().pending_telemetry()->empty());
}

// Job 1 makes two clips, and job 2 replaces the first. The new artifact must take the old path, no
// new-r0.mp4 may remain in the default folder, and job 1 keeps only its second artifact.
TEST(Replacement, TheNewClipTakesTheOldClipsPlace) {
  QueueFixture f;
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("old", 2), std::nullopt));
  const models::JobRecord old_job = wait_for(queue, 1, models::JobStatus::Completed);
  const std::string replaced = old_job.artifacts.at(0).path;
  ASSERT_TRUE(queue.enqueue_work(f.local("new"), Replacement{1, replaced}));
  const models::JobRecord new_job = wait_for(queue, 2, models::JobStatus::Completed);
  EXPECT_EQ(new_job.artifacts.at(0).path, replaced);
  EXPECT_FALSE(std::filesystem::exists(default_output_dir() / "new-r0.mp4"));
  EXPECT_TRUE(std::filesystem::exists(replaced));
  const auto jobs = queue.list().value();
  const auto old_now = std::ranges::find_if(jobs, [](const auto& job) { return job.id == 1; });
  ASSERT_NE(old_now, jobs.end());
  EXPECT_EQ(old_now->artifacts.size(), 1u);
  EXPECT_EQ(old_now->artifacts[0].path, old_job.artifacts[1].path);
}

// A replacement run that yields no artifacts fails with "No file was produced". Job 7 does not
// exist in this fresh queue, and the new job still runs.
TEST(Replacement, NothingProducedFailsTheJob) {
  QueueFixture f;
  f.processor->set(
      [](const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks&) {
        return ProcessResult(std::vector<models::Artifact>{});
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("new"), Replacement{7, "/x.mp4"}));
  EXPECT_EQ(wait_for(queue, 1, models::JobStatus::Failed).error, "No file was produced");
}

}  // namespace
}  // namespace jobs::testing
