/*
 * Checks job admission through enqueue_work with the fakes and injectable faults of QueueFixture.
 * An accepted batch gets a stored row, a pending work file, a log line, a notification and a
 * processor call, and resubmitting the same request returns the existing job. Refusals raised
 * before storing change nothing. Failures after storing remove the row and the file and leave a
 * cancelled telemetry entry in the outbox, unless the upload is taken at once. The output folder
 * is fixed in the work file when the job is admitted.
 */
#include <gtest/gtest.h>

#include "jobs/work_item.h"
#include "store/base/files.h"
#include "tests/support/job_queue_fixture.h"

namespace jobs::testing {
namespace {

// value() ends the test with an exception if the outbox cannot be read.
std::vector<database::PendingTelemetry> outbox(const JobQueue& queue) {
  return queue.store().pending_telemetry().value();
}

// The first batch becomes job 1, queued, with its work file, log line and one silent notification.
// Resubmitting it after completion returns job 1 again, completed and with no range progress, and
// adds no row and no processor call.
TEST(Admission, StoresWritesSendsAndNotifiesOnce) {
  QueueFixture f;
  JobQueue queue = f.start();
  const models::CaptureBatch batch = f.local("req-a", 3);
  const models::JobRecord record = queue.enqueue_work(batch, std::nullopt).value();
  EXPECT_EQ(record.id, 1u);
  EXPECT_EQ(record.status, models::JobStatus::Queued);
  EXPECT_EQ(record.stage, models::JobStage::Queued);
  EXPECT_EQ(test_support::read_file(pending_path(1)),
            write_work_item(WorkItem{1, batch, std::nullopt, default_output_dir()}).value());
  EXPECT_NE(f.log().find("] job=1 queued source=Holiday\n"), std::string::npos);
  ASSERT_FALSE(f.notifier->posted().empty());
  EXPECT_EQ(f.notifier->posted()[0].title, "Holiday");
  EXPECT_EQ(f.notifier->posted()[0].body, "3 clips submitted successfully");
  EXPECT_FALSE(f.notifier->posted()[0].sound);

  // Waits for completion first, so the repeat meets a finished job rather than one in flight.
  wait_for(queue, 1, models::JobStatus::Completed);
  const models::JobRecord again = queue.enqueue_work(batch, std::nullopt).value();
  EXPECT_EQ(again.id, 1u);
  EXPECT_EQ(again.status, models::JobStatus::Completed);
  EXPECT_TRUE(again.range_progress.empty());
  EXPECT_EQ(queue.list()->size(), 1u);
  EXPECT_EQ(f.processor->calls().size(), 1u);
}

// Four refusals: an ID with a dot, overwrite with two ranges, overwrite of a combined batch, and a
// request already cancelled. Afterwards only the pre-inserted cancelled row exists, with no work
// file for id 2 and no telemetry.
TEST(Admission, RefusalsBeforeStoringChangeNothing) {
  QueueFixture f;
  JobQueue queue = f.start();
  models::CaptureBatch cancelled = f.local("req-cancelled");
  // insert_once yields a pair whose first member is the stored record; its id is reused as the
  // overwrite target.
  const std::uint64_t cancelled_id = queue.store().insert_once(cancelled)->first.id;
  ASSERT_TRUE(queue.store().update(cancelled_id, models::JobStatus::Cancelled,
                                   models::JobStage::Cancelled, std::nullopt, {}, std::nullopt));
  models::CaptureBatch bad_id = f.local("req.dot");
  models::CaptureBatch two_ranges = f.local("req-two", 2);
  models::CaptureBatch combined = f.local("req-combined");
  combined.output_mode = models::BatchOutput::Combined;
  const Replacement replacement{cancelled_id, "/x.mp4"};
  struct Case {
    models::CaptureBatch batch;
    std::optional<Replacement> replacement;
    const char* error;
  };
  const Case cases[] = {
      {bad_id, std::nullopt, "Use unique valid request and range IDs"},
      {two_ranges, replacement, "Overwrite supports one range"},
      {combined, replacement, "Overwrite supports one range"},
      {cancelled, std::nullopt,
       "This request was cancelled. Reload this YouTube tab and select your cuts again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queue.enqueue_work(c.batch, c.replacement).error(), c.error) << c.batch.request_id;
  }
  EXPECT_EQ(queue.list()->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(pending_path(2)));
  EXPECT_TRUE(outbox(queue).empty());
}

// Disk faults pass their own text through, while a send failure is reported as the processor being
// unavailable. Each fault still rolls back the row and the file, posts no notification, calls no
// processor and leaves one cancelled telemetry entry naming the failed admission.
TEST(Admission, FailuresAfterStoringLeaveNoRowNoFileAndReportTheCut) {
  struct Case {
    const char* step;
    const char* injected;
    const char* error;
  };
  const Case cases[] = {
      {"pending-write", "No space left on device", "No space left on device"},
      {"pending-sync", "Input/output error", "Input/output error"},
      {"send", "worker gone", "Processor is unavailable"},
  };
  for (const Case& c : cases) {
    QueueFixture f;
    JobQueue queue = f.start();
    // The fault is injected after start, so only this admission meets it.
    f.fault(c.step, c.injected);
    EXPECT_EQ(queue.enqueue_work(f.local("req-x"), std::nullopt).error(), c.error) << c.step;
    EXPECT_TRUE(queue.list()->empty()) << c.step;
    EXPECT_FALSE(std::filesystem::exists(pending_path(1))) << c.step;
    const auto entries = outbox(queue);
    ASSERT_EQ(entries.size(), 1u) << c.step;
    EXPECT_EQ(entries[0].request_id, "req-x");
    EXPECT_EQ(entries[0].payload["status"], "cancelled");
    EXPECT_EQ(entries[0].payload["events"][0]["event"], "Queue admission failed");
    EXPECT_TRUE(f.notifier->posted().empty()) << c.step;
    EXPECT_TRUE(f.processor->calls().empty()) << c.step;
  }
}

TEST(Admission, AcceptedUploadLeavesNothingInTheOutbox) {
  QueueFixture f;
  // With uploads accepted, the failure's telemetry is delivered at once and so never waits in the
  // outbox.
  f.recorded->accept_uploads = true;
  JobQueue queue = f.start();
  f.fault("send", "gone");
  EXPECT_EQ(queue.enqueue_work(f.local("req-x"), std::nullopt).error(), "Processor is unavailable");
  EXPECT_EQ(f.recorded->uploads.size(), 1u);
  EXPECT_TRUE(outbox(queue).empty());
}

// A source without a title is shown as "Your clip", and one range gives the singular "clip". The
// processor fails every batch, so a second notification asks the user to retry.
TEST(Admission, YouTubeWithoutTitleIsYourClip) {
  QueueFixture f;
  f.processor->set([](const models::CaptureBatch&, const std::filesystem::path&,
                      const BatchCallbacks&) { return fail_with("not now"); });
  JobQueue queue = f.start();
  models::CaptureBatch batch;
  batch.request_id = "yt-1";
  batch.source =
      models::Source::YouTube{"https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt};
  batch.ranges = {models::ClipRange{"a", 0, 1000, models::MediaKind::Audio}};
  ASSERT_TRUE(queue.enqueue_work(batch, std::nullopt));
  EXPECT_NE(f.log().find("] job=1 queued source=Your clip\n"), std::string::npos);
  EXPECT_EQ(f.notifier->posted().at(0).title, "Your clip");
  EXPECT_EQ(f.notifier->posted().at(0).body, "1 clip submitted successfully");
  wait_for(queue, 1, models::JobStatus::Failed);
  // The failure notification arrives asynchronously, so the test polls for it.
  ASSERT_TRUE(wait_until([&] { return f.notifier->posted().size() == 2; }));
  EXPECT_EQ(f.notifier->posted().back().title, "Clip failed");
  EXPECT_EQ(f.notifier->posted().back().body, "Open Mivra to retry this clip");
}

// Changing the output folder after admission does not move the job. The gate holds processing, so
// the change lands while job 1 is still pending, and both the work file and the finished clip keep
// the first folder.
TEST(Admission, KeepsTheOutputFolderCurrentAtAdmission) {
  QueueFixture f;
  Gate gate;
  f.processor->set(
      [&](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        // A gate that will not open makes the processor answer as cancelled instead of writing
        // clips.
        if (!gate.wait())
          return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  const std::filesystem::path first = f.home.root() / "First";
  queue.set_output_dir(first);
  ASSERT_TRUE(queue.enqueue_work(f.local("req-1"), std::nullopt));
  queue.set_output_dir(f.home.root() / "Second");
  EXPECT_EQ(load_pending(pending_path(1))->output_dir, first);
  gate.open();
  const models::JobRecord done = wait_for(queue, 1, models::JobStatus::Completed);
  EXPECT_EQ(std::filesystem::path(done.artifacts.at(0).path).parent_path(), first);
}

}  // namespace
}  // namespace jobs::testing
