/*
 * Runs a JobQueue whose processor is swapped for test lambdas, then checks the job's status, the
 * recorded retry sleeps, the log text, the notifications and the single telemetry record left in
 * the store's outbox. The two helpers read that record and list its event names so a test can
 * compare one job's whole timeline. network_failures shares a run counter with the test and fails
 * with a network error until the count reaches its limit, then writes clips. Tests that need to
 * hold the retry delay block the fixture's sleep hook on a Gate and open it after checking the
 * waiting state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "jobs/work_item.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace jobs::testing {
namespace {

// Collects the event field of each entry in the record's events array, keeping their order, so a
// test can compare the full timeline or count one name.
std::vector<std::string> events_of(const json::Value& record) {
  std::vector<std::string> names;
  for (const json::Value& event : record["events"])
    names.push_back(event["event"].get<std::string>());
  return names;
}

// Expects exactly one outbox entry; on an empty outbox the failed expectation is still recorded,
// but an empty value is returned instead of indexing past the end, so the test carries on without
// crashing.
json::Value only_record(const JobQueue& queue) {
  const auto entries = queue.store().pending_telemetry().value();
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? json::Value() : entries[0].payload;
}

// A run that reports one retried fast-path attempt, then fails or succeeds.
Behaviour network_failures(int failures, std::atomic<int>& runs) {
  // runs is captured by reference, so the caller's counter must outlive the queue; failures is
  // copied into the lambda.
  return [failures, &runs](const models::CaptureBatch& b, const std::filesystem::path& d,
                           const BatchCallbacks& cb) {
    cb.method("r0", "RANGE-SIDX-EXACT", 1000, 10, 1, 5, false);
    // fetch_add returns the count before the increment, so with failures = 1 the first run (0)
    // fails and the second (1) writes clips; with 100, every run in these tests fails.
    if (runs.fetch_add(1) < failures)
      return ProcessResult(
          std::unexpected(processor::ProcessError::network("ERROR: Connection reset by peer")));
    return write_clips(b, d, cb);
  };
}

TEST(AutomaticRetry, FiveRetriesThenTheSixthFailureFailsTheJob) {
  QueueFixture f;
  std::atomic<int> runs{0};
  f.processor->set(network_failures(100, runs));
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  const models::JobRecord failed = wait_for(queue, 1, models::JobStatus::Failed);
  EXPECT_EQ(failed.error, "ERROR: Connection reset by peer");
  // One sleep per automatic retry: the delay doubles from ten seconds and stops at sixty, giving
  // 10, 20, 40, then 60 twice.
  EXPECT_EQ(f.sleeps(), (std::vector<std::uint64_t>{10, 20, 40, 60, 60}));
  // The first attempt plus five retries make six runs; the sixth failure fails the job instead of
  // sleeping again.
  EXPECT_EQ(runs.load(), 6);
  // Telemetry is written after the job settles, so the test polls instead of reading the outbox as
  // soon as the status changes.
  ASSERT_TRUE(wait_until([&] { return queue.store().pending_telemetry()->size() == 1; }));
  const json::Value record = only_record(queue);
  EXPECT_EQ(record["retry_count"],
            7);  // six network failures plus the retry the last attempt reported
  EXPECT_EQ(record["failure_code"], "network");
  const std::vector<std::string> events = events_of(record);
  EXPECT_EQ(std::ranges::count(events, "Download interrupted"), 5);
  EXPECT_EQ(events.front(), "Cut started");
  EXPECT_EQ(events.back(), "Cut failed");
  // The second event is the first interruption; its reason joins the processor's error text with
  // the retry number and the delay chosen for it.
  EXPECT_EQ(record["events"][1]["reason"],
            "ERROR: Connection reset by peer; automatic retry 1 scheduled in 10 seconds");
  const std::string log = f.log();
  // The third retry is the one that waited forty seconds, matching the third entry of the sleep
  // list.
  EXPECT_NE(log.find("] Job 1: connection interrupted; retrying in 40 seconds\n"),
            std::string::npos);
  EXPECT_NE(log.find("] Job 1: automatic recovery exhausted; manual retry is available\n"),
            std::string::npos);
  EXPECT_NE(log.find("] Job 1: failed after "), std::string::npos);

  // The counts outlive a manual retry: the next network failure fails at once.
  ASSERT_TRUE(queue.retry(1));
  wait_for(queue, 1, models::JobStatus::Failed);
  // runs reaches 7 after one more attempt, and the sleep count staying at five shows that no
  // automatic retry was scheduled for it.
  ASSERT_TRUE(wait_until([&] { return runs.load() == 7; }));
  EXPECT_EQ(f.sleeps().size(), 5u);
}

TEST(AutomaticRetry, WaitingJobShowsTheTextAndOneTimelineSpansTheAttempts) {
  QueueFixture f;
  std::atomic<int> runs{0};
  Gate delay;
  // Every retry sleep blocks on the gate, holding the job in Waiting until the test opens it.
  f.recorded->on_sleep = [&](std::uint64_t) { delay.wait(); };
  f.processor->set(network_failures(1, runs));
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  const models::JobRecord waiting = wait_for(queue, 1, models::JobStatus::Waiting);
  EXPECT_EQ(waiting.stage, models::JobStage::Waiting);
  EXPECT_EQ(waiting.error, "Connection interrupted. Retrying automatically\u2026");
  // A waiting job still counts as active, which is why the manual retry and the library cleaning
  // below are both refused.
  EXPECT_EQ(queue.active()->size(), 1u);
  EXPECT_EQ(queue.retry(1).error(), "This download is cancelled or already scheduled to retry");
  EXPECT_EQ(queue.clear_library().error(), "Wait for downloads to finish before cleaning");
  // While the job waits, the pending work file stays on disk and no telemetry exists yet; the
  // record covering both attempts is written only once the job settles.
  EXPECT_TRUE(std::filesystem::exists(pending_path(1)));
  EXPECT_TRUE(queue.store().pending_telemetry()->empty());
  delay.open();
  wait_for(queue, 1, models::JobStatus::Completed);
  ASSERT_TRUE(wait_until([&] { return queue.store().pending_telemetry()->size() == 1; }));
  const json::Value record = only_record(queue);
  EXPECT_EQ(record["retry_count"],
            2);  // one network failure plus the retry the last attempt reported
  const std::vector<std::string> events = events_of(record);
  EXPECT_EQ(events.front(), "Cut started");
  // Cut started appears once although the processor ran twice, so both attempts share one
  // timeline.
  EXPECT_EQ(std::ranges::count(events, "Cut started"), 1);
  EXPECT_EQ(std::ranges::count(events, "Download interrupted"), 1);
  EXPECT_EQ(events[1], "Download interrupted");
  EXPECT_EQ(events.back(), "Cut completed");
  // The pending file is removed once the job completes.
  EXPECT_FALSE(std::filesystem::exists(pending_path(1)));
  // The outbox entry is written before the flusher is woken.
  EXPECT_TRUE(wait_until([&] { return f.recorded->wakes.load() >= 1; }));
}

TEST(AutomaticRetry, CancelDuringTheDelayEndsTheJob) {
  QueueFixture f;
  std::atomic<int> runs{0};
  Gate delay;
  std::atomic<bool> timer_done{false};
  // timer_done is set only after the gate opens, so the test knows the delay has ended before it
  // checks the run count.
  f.recorded->on_sleep = [&](std::uint64_t) {
    delay.wait();
    timer_done = true;
  };
  f.processor->set(network_failures(100, runs));
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Waiting);
  // The job is abandoned while it sleeps in Waiting; when the delay ends it must not be handed to
  // the processor again.
  ASSERT_TRUE(queue.abandon(1));
  delay.open();
  ASSERT_TRUE(wait_until([&] { return timer_done.load(); }));
  // The short pause gives a wrongly scheduled run time to happen; runs still at 1 means only the
  // first attempt ever ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(wait_for(queue, 1, models::JobStatus::Cancelled).status, models::JobStatus::Cancelled);
  const auto entries = queue.store().pending_telemetry().value();
  ASSERT_EQ(entries.size(), 1u);
  // The outbox record's first event names the cancellation, and no failure notification is posted
  // for a cancelled job.
  EXPECT_EQ(entries[0].payload["events"][0]["event"], "Cut cancelled");
  EXPECT_EQ(std::ranges::count_if(f.notifier->posted(),
                                  [](const auto& n) { return n.title == "Clip failed"; }),
            0);
}

// The queue's close ends the real delay at once and joins its timer: the job
// is not sent again, and its row and pending file stay for the next start.
TEST(AutomaticRetry, CloseEndsTheDelayAndTheJobWaitsForTheNextStart) {
  QueueFixture f;
  std::atomic<int> runs{0};
  f.processor->set(network_failures(100, runs));
  QueueOptions options = f.options();
  options.retry_sleep = nullptr;  // the real ten-second delay
  Result<JobQueue> queue = JobQueue::create(f.app, options);
  // create is called directly instead of the fixture's start so that the options can be changed
  // first.
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_TRUE(queue->enqueue_work(f.local("req"), std::nullopt));
  wait_for(*queue, 1, models::JobStatus::Waiting);
  queue->shutdown();
  queue->close();
  EXPECT_EQ(runs.load(), 1);
  // The stored row keeps the Waiting status; it is not marked failed or cancelled.
  EXPECT_EQ(queue->list().value().at(0).status, models::JobStatus::Waiting);
  EXPECT_TRUE(std::filesystem::exists(pending_path(1)));
}

// The worker wakes the flusher after each settled job; the queue's close
// stops the flusher once, after the worker has ended.
TEST(QueueClose, StopsTheFlusherOnceAfterTheWorker) {
  QueueFixture f;
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Completed);
  ASSERT_TRUE(wait_until([&] { return f.recorded->wakes.load() >= 1; }));
  EXPECT_EQ(f.recorded->flusher_stops.load(), 0);
  queue.close();
  // Close is called twice, yet the flusher stop count is one, so the second call leaves the
  // flusher alone.
  queue.close();
  EXPECT_EQ(f.recorded->flusher_stops.load(), 1);
  // No wake reached the flusher after it had been stopped.
  EXPECT_EQ(f.recorded->wakes_after_stop.load(), 0);
}

// A cancel's record goes to a product API that accepts and never answers:
// the queue's close halts the upload, and the record stays in the outbox for
// the flusher of the next start.
TEST(QueueClose, EndsAnUploadInFlightAndKeepsItsRecord) {
  QueueFixture f;
  test_support::SilentListener api;
  // The variable points the real upload at the silent listener for as long as this scope lasts.
  test_support::ScopedEnv base("MIVRA_API_BASE", api.origin().c_str());
  Gate never;
  f.processor->set(
      [&](const models::CaptureBatch&, const std::filesystem::path&, const BatchCallbacks&) {
        // The processor blocks on a gate that is never opened, keeping the job in Processing so
        // abandon has a running job to cancel.
        never.wait();
        return ProcessResult(std::unexpected(processor::ProcessError::cancelled()));
      });
  QueueOptions options = f.options();
  options.upload = nullptr;  // the real upload
  Result<JobQueue> queue = JobQueue::create(f.app, options);
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_TRUE(queue->enqueue_work(f.local("req"), std::nullopt));
  wait_for(*queue, 1, models::JobStatus::Processing);

  Status cancelled;
  // Abandon runs on its own thread so the test can close the queue while the cancel's upload is
  // still open.
  std::thread user([&] { cancelled = queue->abandon(1); });
  // Waits until the listener has seen one connection, showing that the upload had started before
  // close.
  EXPECT_TRUE(api.wait_until_open(1));
  queue->close();
  user.join();
  // The cancel itself succeeds even though its upload was cut short.
  EXPECT_TRUE(cancelled) << cancelled.error();
  const auto outbox = queue->store().pending_telemetry().value();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].request_id, "req");
}

TEST(AutomaticRetry, OtherFailuresAreNotRetried) {
  // The last case carries no text at all; that job shows a fixed download message and its log line
  // ends with the same words.
  for (const char* text :
       {"Processor did not report an output file", "YouTube media rejected (HTTP 403)", ""}) {
    QueueFixture f;
    f.processor->set([text](const models::CaptureBatch&, const std::filesystem::path&,
                            const BatchCallbacks&) { return fail_with(text); });
    JobQueue queue = f.start();
    ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
    const models::JobRecord failed = wait_for(queue, 1, models::JobStatus::Failed);
    // None of these errors counts as a network failure, so no retry sleep is recorded.
    EXPECT_TRUE(f.sleeps().empty()) << text;
    if (std::string(text).empty()) {
      EXPECT_EQ(failed.error, "Download failed. Try again when connected.");
      ASSERT_TRUE(wait_until(
          [&] { return f.log().find("\u2014 Download failed\n") != std::string::npos; }));
    }
  }
}

TEST(AutomaticRetry, TheKindDecidesNeverTheWords) {
  struct Case {
    const char* name;
    processor::ProcessError error;
    bool retried;
  };
  // Each case pairs an error kind with words that would suggest the opposite outcome if text were
  // matched: a network kind with unusual words and an io timeout are retried, while failed,
  // message and links_refused kinds naming a timeout, 503 or 403 are not.
  const Case cases[] = {
      {"network, unusual words", processor::ProcessError::network("The far end went quiet"), true},
      {"timed-out read", processor::ProcessError::io(ETIMEDOUT), true},
      {"tool says timeout", processor::ProcessError::failed("Read timed out"), false},
      {"sentence says 503", processor::ProcessError::message("HTTP error 503"), false},
      {"links refused", processor::ProcessError::links_refused("Media range HTTP 403"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    std::atomic<int> runs{0};
    f.processor->set([&](const models::CaptureBatch& b, const std::filesystem::path& d,
                         const BatchCallbacks& cb) -> ProcessResult {
      // Only the first run fails and any later run writes clips, so a retried case completes after
      // exactly one ten-second sleep and two runs.
      if (runs.fetch_add(1) > 0) return write_clips(b, d, cb);
      return std::unexpected(c.error);
    });
    JobQueue queue = f.start();
    ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
    if (c.retried) {
      wait_for(queue, 1, models::JobStatus::Completed);
      EXPECT_EQ(f.sleeps(), (std::vector<std::uint64_t>{10}));
      EXPECT_EQ(runs.load(), 2);
    } else {
      const models::JobRecord failed = wait_for(queue, 1, models::JobStatus::Failed);
      // A failure that is not retried shows the error's own display text.
      EXPECT_EQ(failed.error, c.error.display());
      EXPECT_TRUE(f.sleeps().empty());
      EXPECT_EQ(runs.load(), 1);
    }
  }
}

TEST(AutomaticRetry, FullDiskNamesTheOutputFolderAndWaitsForTheUser) {
  struct Case {
    const char* name;
    processor::ProcessError error;
  };
  // An io error with ENOSPC or EDQUOT and a tool message saying no space is left all end in the
  // same disk-space message.
  const Case cases[] = {
      {"piece write", processor::ProcessError::io(ENOSPC)},
      {"quota", processor::ProcessError::io(EDQUOT)},
      {"ffmpeg", processor::ProcessError::failed(
                     "Error closing file /o/.mivra-req/v-1000.mp4: No space left on device")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    // A network word in the folder's name must not make the failure look like the network's.
    const std::filesystem::path output = f.home.root() / "Clips timeout";
    f.settings(R"({"notifications":true,"outputFolder":")" + output.string() + R"("})");
    std::atomic<int> runs{0};
    f.processor->set([&](const models::CaptureBatch& b, const std::filesystem::path& d,
                         const BatchCallbacks& cb) -> ProcessResult {
      if (runs.fetch_add(1) > 0) return write_clips(b, d, cb);
      // The staging folder is created before failing so the test can check that a full-disk
      // failure leaves it in place for the manual retry.
      std::filesystem::create_directories(d / (".mivra-" + b.request_id));
      return std::unexpected(c.error);
    });
    JobQueue queue = f.start();
    ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
    const models::JobRecord failed = wait_for(queue, 1, models::JobStatus::Failed);
    EXPECT_EQ(failed.error,
              "Not enough disk space in " + output.string() + ". Free some space, then retry.");
    // No automatic retry: the job fails after one run and waits for the user.
    EXPECT_TRUE(f.sleeps().empty());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(pending_path(1)));
    EXPECT_TRUE(std::filesystem::exists(output / ".mivra-req"));

    // The manual retry takes the succeeding branch, and the pending file is removed once the job
    // completes.
    ASSERT_TRUE(queue.retry(1));
    wait_for(queue, 1, models::JobStatus::Completed);
    EXPECT_TRUE(wait_until([] { return !std::filesystem::exists(pending_path(1)); }));
  }
}

TEST(Worker, ProgressLinesAndStageEvents) {
  QueueFixture f;
  f.processor->set(
      [](const models::CaptureBatch& b, const std::filesystem::path& d, const BatchCallbacks& cb) {
        // Five percentages are reported, but the log checks below find 5, 10, 35 and 100 and never
        // 9, so not every progress update is logged.
        for (int percent : {5, 9, 10, 35, 100}) {
          cb.progress(models::JobStage::Downloading, static_cast<std::uint8_t>(percent),
                      std::nullopt, std::nullopt);
        }
        cb.progress(models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
        cb.progress(models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
        // The method text holds a link; the event's reason keeps the surrounding words and puts a
        // placeholder where the link was.
        cb.method("r0", "FAST-PATH-UNAVAILABLE: see https://example.com/x now", 0, 0, 0, 0, false);
        return write_clips(b, d, cb);
      });
  JobQueue queue = f.start();
  ASSERT_TRUE(queue.enqueue_work(f.local("req"), std::nullopt));
  wait_for(queue, 1, models::JobStatus::Completed);
  ASSERT_TRUE(wait_until([&] { return queue.store().pending_telemetry()->size() == 1; }));
  const std::string log = f.log();
  // The completed line carries an elapsed time that varies, so only its start is matched.
  for (const char* line : {"Job 1: preparing Holiday\n", "Job 1: Downloading 5%\n",
                           "Job 1: Downloading 10%\n", "Job 1: Downloading 35%\n",
                           "Job 1: Downloading 100%\n", "Job 1: completed 1 clip(s) in "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Job 1: Downloading 9%"), std::string::npos);
  const json::Value record = only_record(queue);
  // Two Processing progress calls in a row give one Processing started event; a second Download
  // started and Processing started pair follows the fast-path event.
  EXPECT_EQ(events_of(record),
            (std::vector<std::string>{"Cut started", "Download started", "Processing started",
                                      "Fast path unavailable", "Download started",
                                      "Processing started", "Cut completed"}));
  EXPECT_EQ(record["events"][3]["reason"], "see [url] now");
  // The last notification names the clip file built from the request id and the range id, and
  // plays a sound.
  EXPECT_EQ(f.notifier->posted().back().title, "Clip ready");
  EXPECT_EQ(f.notifier->posted().back().body, "req-r0.mp4 is in your Mivra folder");
  EXPECT_TRUE(f.notifier->posted().back().sound);
}

}  // namespace
}  // namespace jobs::testing
