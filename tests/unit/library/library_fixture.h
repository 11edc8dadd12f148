#pragma once
// A real job queue and store in a temporary home, with an output folder and a
// helper that records completed jobs with clip files, for the library's
// operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "platform/app_handle.h"
#include "store/base/paths.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/library/error_of.h"

namespace library_test {

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app_test::fake_app(home_.root());
    trash_ = std::static_pointer_cast<platform::FakeTrash>(app_.trash);
    auto queue = jobs::JobQueue::create(app_, app_test::quiet_options());
    ASSERT_TRUE(queue) << queue.error();
    queue_ = std::make_unique<jobs::JobQueue>(std::move(*queue));
    out_ = home_.root() / "out";
    std::filesystem::create_directories(out_);
    queue_->set_output_dir(out_);
  }

  // A completed job recording these paths (files written for those given
  // relative to the output folder), answering its id.
  std::uint64_t completed_job(const std::vector<std::string>& clips, bool write = true,
                              models::Source source = models::Source::Local{"/src.mp4", "src"}) {
    std::vector<models::Artifact> artifacts;
    for (const auto& clip : clips) {
      const std::string path = clip.starts_with('/') ? clip : (out_ / clip).string();
      if (write) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test_support::write_file(path, "clip " + clip);
      }
      artifacts.push_back({models::ArtifactKind::Video, path, "r1", 1920, 1080});
    }
    return recorded_job(std::move(artifacts), std::move(source));
  }

  // A completed job recording exactly these artifacts; no file is written.
  std::uint64_t recorded_job(std::vector<models::Artifact> artifacts,
                             models::Source source = models::Source::Local{"/src.mp4", "src"}) {
    models::CaptureBatch batch;
    batch.request_id = "req-" + std::to_string(++requests_);
    batch.source = std::move(source);
    batch.ranges.push_back({"r1", 0, 1000, models::MediaKind::Video});
    const auto store = queue_->store();
    auto inserted = store.insert_once(batch);
    EXPECT_TRUE(inserted) << inserted.error();
    const std::uint64_t id = inserted->first.id;
    auto updated = store.update(id, models::JobStatus::Completed, models::JobStage::Completed, 100,
                                artifacts, std::nullopt);
    EXPECT_TRUE(updated) << updated.error();
    return id;
  }

  // The recorded paths of one job, or none when the job is gone.
  std::optional<std::vector<std::string>> recorded(std::uint64_t id) const {
    auto list = queue_->list();
    EXPECT_TRUE(list);
    for (const auto& job : *list) {
      if (job.id != id) continue;
      std::vector<std::string> paths;
      for (const auto& artifact : job.artifacts) paths.push_back(artifact.path);
      return paths;
    }
    return std::nullopt;
  }

  std::string at(const std::string& relative) const { return (out_ / relative).string(); }

  test_support::ScopedHome home_;
  std::shared_ptr<platform::FakeTrash> trash_;
  platform::AppHandle app_;
  std::unique_ptr<jobs::JobQueue> queue_;
  std::filesystem::path out_;
  int requests_ = 0;
};

}  // namespace library_test
