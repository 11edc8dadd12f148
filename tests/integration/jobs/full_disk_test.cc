// Real cuts through the job queue into a folder on a small file system that is
// all but full: the job fails in a person's words, keeps what a retry needs,
// is not retried as a network fault, and completes once space is freed.
#include <gtest/gtest.h>

#include <functional>

#include "jobs/work_item.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/media_fixture.h"
#include "tests/support/small_disk.h"
#include "tool_runtime/probe.h"

namespace jobs::testing {
namespace {

namespace fs = std::filesystem;
using media_fixture::range;

constexpr std::chrono::seconds kRealToolLimit{120};

// A job queue with the real processor (real ffmpeg) whose output folder is
// "Clips" on a small file system.
struct RealQueue {
  QueueFixture f;
  test_support::SmallDisk disk{8 * 1024 * 1024};
  fs::path output = disk / "Clips";
  std::optional<JobQueue> queue;

  void start() {
    ASSERT_EQ(disk.error(), "");
    f.settings(R"({"notifications":true,"outputFolder":")" + output.string() + R"("})");
    QueueOptions options = f.options();
    options.process = nullptr;
    Result<JobQueue> made = JobQueue::create(f.app, options);
    ASSERT_TRUE(made) << made.error();
    queue.emplace(std::move(*made));
  }
  std::string full_sentence() const {
    return "Not enough disk space in " + output.string() + ". Free some space, then retry.";
  }
  // The failed job kept its pending request file and its staging folder, was
  // not retried on its own, and left nothing in the library.
  void expect_kept_for_retry(std::uint64_t id, const std::string& request_id) const {
    EXPECT_TRUE(f.sleeps().empty()) << "retried as a network fault";
    EXPECT_TRUE(fs::exists(pending_path(id)));
    EXPECT_TRUE(fs::is_directory(staging_dir(output, request_id)));
    EXPECT_TRUE(media_fixture::visible_entries(output).empty());
  }
  // After space is freed, a retry completes the job and cleans up after it.
  void expect_retry_completes(std::uint64_t id, const std::string& request_id) {
    disk.free_ballast();
    ASSERT_TRUE(queue->retry(id));
    const models::JobRecord done =
        wait_for(*queue, id, models::JobStatus::Completed, kRealToolLimit);
    ASSERT_EQ(done.artifacts.size(), 1u) << done.error.value_or("");
    for (const models::Artifact& artifact : done.artifacts) {
      EXPECT_TRUE(tool_runtime::probe::duration(artifact.path)) << artifact.path;
    }
    EXPECT_TRUE(wait_until([id] { return !fs::exists(pending_path(id)); }));
    EXPECT_FALSE(fs::exists(staging_dir(output, request_id)));
  }
};

std::uint64_t whole_pages(std::uint64_t bytes) {
  constexpr std::uint64_t kPage = 4096;  // tmpfs counts its space in pages
  return (bytes + kPage - 1) / kPage * kPage;
}

TEST(FullDisk, EachStepFailsWithTheSentenceKeepsItsFilesAndCompletesOnRetry) {
  test_support::TempDir media;
  media_fixture::make_media(media / "talk.mp4", 6.0);
  // The free space a case leaves, from the size of its result on a disk with room.
  using Room = std::function<std::uint64_t(std::uint64_t result_bytes)>;
  const Room first_write = [](std::uint64_t) { return 16 * 1024; };
  struct Case {
    const char* name;
    models::BatchOutput output_mode;
    std::vector<models::ClipRange> ranges;
    Room room;
    bool cuts_finish;  // the space runs out only after every cut
  };
  const Case cases[] = {
      {"video cut", models::BatchOutput::Separate, {range("v", 1000, 4000)}, first_write, false},
      {"audio conversion",
       models::BatchOutput::Separate,
       {range("a", 1000, 4000, models::MediaKind::Audio)},
       first_write,
       false},
      // The staged cuts take about as much as the joined file: half of it more cannot fit.
      {"join (ffmpeg's words)",
       models::BatchOutput::Combined,
       {range("p", 0, 2000), range("q", 3000, 5000)},
       [](std::uint64_t joined) { return joined + joined / 2; },
       true},
      // The clip and its range marker fit; the publish list finds no page left.
      {"publish list (our own write)",
       models::BatchOutput::Separate,
       {range("v", 1000, 4000)},
       [](std::uint64_t clip) { return whole_pages(clip) + whole_pages(1); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealQueue q;
    ASSERT_NO_FATAL_FAILURE(q.start());
    const auto batch = [&](std::string request_id) {
      return media_fixture::local_batch(media / "talk.mp4", c.ranges, c.output_mode,
                                        std::move(request_id));
    };
    // The same tools give the same bytes: a first run with room measures the result.
    Result<models::JobRecord> measure = q.queue->enqueue_work(batch("measure"), std::nullopt);
    ASSERT_TRUE(measure) << measure.error();
    const models::JobRecord measured =
        wait_for(*q.queue, measure->id, models::JobStatus::Completed, kRealToolLimit);
    ASSERT_EQ(measured.artifacts.size(), 1u) << measured.error.value_or("");
    const std::uint64_t result_bytes = fs::file_size(measured.artifacts[0].path);
    fs::remove_all(q.output);

    ASSERT_TRUE(q.disk.fill_leaving(c.room(result_bytes)));
    Result<models::JobRecord> job = q.queue->enqueue_work(batch("full"), std::nullopt);
    ASSERT_TRUE(job) << job.error();
    const models::JobRecord failed =
        wait_for(*q.queue, job->id, models::JobStatus::Failed, kRealToolLimit);
    EXPECT_EQ(failed.error, q.full_sentence());
    for (const models::ClipRange& cut : c.ranges) {
      EXPECT_EQ(fs::exists(staging_dir(q.output, "full") / (cut.id + ".range.json")), c.cuts_finish)
          << cut.id;
    }
    q.expect_kept_for_retry(job->id, "full");
    q.expect_retry_completes(job->id, "full");
    q.queue->shutdown();
  }
}

}  // namespace
}  // namespace jobs::testing
