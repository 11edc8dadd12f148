#pragma once
// A real job queue in a temporary home, with a processor that produces
// nothing and no uploads, for tests of what sits on top of the queue.
#include <filesystem>
#include <memory>
#include <string>

#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "platform/app_handle.h"
#include "store/base/json.h"
#include "store/base/paths.h"
#include "store/settings.h"
#include "tests/support/platform_fakes.h"
#include "tests/support/temp_dir.h"

namespace app_test {

inline platform::AppHandle fake_app(const std::filesystem::path& root) {
  return platform::AppHandle{
      .windows = std::make_shared<platform::FakeWindows>(),
      .notifier = std::make_shared<platform::FakeNotifier>(),
      .trash = std::make_shared<platform::FakeTrash>(root / "trash"),
      .settings = std::make_shared<settings::SettingsFile>(paths::settings_file()),
  };
}

inline jobs::QueueOptions quiet_options() {
  jobs::QueueOptions options;
  options.process =
      [](const models::CaptureBatch&, const std::filesystem::path&,
         const jobs::BatchCallbacks&) -> processor::ProcessResult<std::vector<models::Artifact>> {
    return std::vector<models::Artifact>{};
  };
  options.start_flusher = [](const platform::AppHandle&, const database::Database&) {
    return jobs::FlusherHandle{.wake = [] {}};
  };
  options.upload = [](const json::Value&) { return false; };
  options.run_task = [](std::function<void()> task) { task(); };
  return options;
}

// The arguments of a one-range cut of a local file.
inline std::string local_batch(const std::string& request_id, const std::filesystem::path& file) {
  json::Ordered batch;
  batch["requestId"] = request_id;
  batch["source"] = {{"kind", "local"}, {"path", file.string()}, {"title", "Clip"}};
  batch["outputMode"] = "separate";
  batch["preset"] = {{"qualityHeight", nullptr}};
  batch["ranges"] = json::Ordered::array(
      {{{"id", "r1"}, {"startMs", 0}, {"endMs", 1000}, {"mediaKind", "video"}}});
  return json::write_text(batch);
}

// The queue, its home and the desktop of fakes it runs with.
struct QueueHome {
  test_support::ScopedHome home;
  platform::AppHandle app = fake_app(home.root());
  jobs::JobQueue queue = *jobs::JobQueue::create(app, quiet_options());
};

}  // namespace app_test
