#pragma once
// Fakes of the desktop ports, for unit tests and the interface test host.
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drag_out.h"
#include "platform/file_dialog.h"
#include "platform/file_drops.h"
#include "platform/updater.h"

namespace test_support {

// Answers each open from a queue the test fills; an empty queue answers
// "cancelled". Remembers the options it was opened with.
class ScriptedFileDialog : public platform::FileDialog {
 public:
  void open(const platform::OpenDialogOptions& options,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    std::optional<std::vector<std::string>> answer;
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(options);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    done(std::move(answer));
  }

  void answer(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(paths));
  }
  std::vector<platform::OpenDialogOptions> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> answers_;
  std::vector<platform::OpenDialogOptions> opened_;
};

// Records every gesture; drags end with the outcome it was given.
class RecordingGestures : public platform::ViewGestures {
 public:
  struct Drag {
    std::vector<std::filesystem::path> files;
    std::string icon_png;
  };

  void start_drag(std::vector<std::filesystem::path> files, std::string icon_png,
                  std::function<void(Result<platform::DragOutcome>)> done) override {
    Result<platform::DragOutcome> outcome = platform::DragOutcome::Cancelled;
    {
      std::lock_guard lock(mutex_);
      drags_.push_back({std::move(files), std::move(icon_png)});
      outcome = outcome_;
    }
    done(std::move(outcome));
  }
  Status start_window_drag() override { return record("start_window_drag"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }

  void end_drags_with(Result<platform::DragOutcome> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  std::vector<Drag> drags() const {
    std::lock_guard lock(mutex_);
    return drags_;
  }
  std::vector<std::string> gestures() const {
    std::lock_guard lock(mutex_);
    return gestures_;
  }

 private:
  Status record(std::string name) {
    std::lock_guard lock(mutex_);
    gestures_.push_back(std::move(name));
    return {};
  }

  mutable std::mutex mutex_;
  Result<platform::DragOutcome> outcome_ = platform::DragOutcome::Dropped;
  std::vector<Drag> drags_;
  std::vector<std::string> gestures_;
};

// Drag events the test sends by hand.
class ManualFileDrops : public platform::FileDrops {
 public:
  void subscribe(std::function<void(const platform::DropEvent&)> sink) override {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
  }
  void send(const platform::DropEvent& event) {
    std::vector<std::function<void(const platform::DropEvent&)>> sinks;
    {
      std::lock_guard lock(mutex_);
      sinks = sinks_;
    }
    for (auto& sink : sinks) sink(event);
  }
  std::size_t subscribers() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void(const platform::DropEvent&)>> sinks_;
};

// An updater that offers what it was told and records installs.
class FakeUpdater : public platform::Updater {
 public:
  class Package : public platform::UpdatePackage {
   public:
    explicit Package(std::function<void()> on_release) : on_release_(std::move(on_release)) {}
    ~Package() override {
      if (on_release_) on_release_();
    }

   private:
    std::function<void()> on_release_;
  };

  Result<std::optional<platform::UpdateRelease>> check(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    return offer_;
  }
  Result<std::shared_ptr<platform::UpdatePackage>> download(
      const platform::UpdateRelease& release) override {
    std::lock_guard lock(mutex_);
    downloads_.push_back(release.version);
    if (!download_failure_.empty()) return fail(download_failure_);
    ++live_packages_;
    return std::shared_ptr<platform::UpdatePackage>(std::make_shared<Package>([this] {
      std::lock_guard lock(mutex_);
      --live_packages_;
    }));
  }
  Status install(const platform::UpdateRelease& release, platform::UpdatePackage&) override {
    std::lock_guard lock(mutex_);
    installs_.push_back(release.version);
    return {};
  }

  void offer(Result<std::optional<platform::UpdateRelease>> offer) {
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
  }
  void fail_downloads(std::string text) {
    std::lock_guard lock(mutex_);
    download_failure_ = std::move(text);
  }
  std::vector<std::string> installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
  }
  int live_packages() const {
    std::lock_guard lock(mutex_);
    return live_packages_;
  }

 private:
  mutable std::mutex mutex_;
  Result<std::optional<platform::UpdateRelease>> offer_ = std::optional<platform::UpdateRelease>{};
  std::string download_failure_;
  std::vector<std::string> downloads_;
  std::vector<std::string> installs_;
  int live_packages_ = 0;
};

}  // namespace test_support
