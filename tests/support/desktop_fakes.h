/*
 * Implements the platform interfaces with in-memory fakes that record calls and answer from values
 * the test sets beforehand. The dialog, gesture, drop and updater fakes guard their state with a
 * mutex, and the first three call callbacks only after releasing it, so a callback may call back
 * into the same fake. FakeTray and FakeLoginItems fail through a Refusals table keyed by step
 * name, which also logs each step tried; the other fakes fail through their own fields.
 */
#pragma once
// Fakes of the desktop ports, for unit tests and the interface test host.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drag_out.h"
#include "platform/file_dialog.h"
#include "platform/file_drops.h"
#include "platform/login_item.h"
#include "platform/process.h"
#include "platform/settings_opener.h"
#include "platform/tray.h"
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
    // done runs outside the lock, so it may queue another answer or open again without
    // deadlocking; with nothing queued it receives an empty optional.
    done(std::move(answer));
  }

  // Answers are used in the order queued; queuing nullopt queues a cancel.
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
    // This starting value is always replaced by outcome_, which starts as Dropped.
    Result<platform::DragOutcome> outcome = platform::DragOutcome::Cancelled;
    {
      std::lock_guard lock(mutex_);
      drags_.push_back({std::move(files), std::move(icon_png)});
      outcome = outcome_;
    }
    done(std::move(outcome));
  }
  // Window drags and maximize toggles only record their name and always succeed.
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
    // Sinks are copied under the lock and called without it, so a sink may subscribe during
    // delivery; one added then receives only later events.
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
    // Releasing the last shared_ptr to a package runs this, lowering live_packages so a test can
    // check the package was let go.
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
    // The version is recorded even when the download then fails.
    downloads_.push_back(release.version);
    if (!download_failure_.empty()) return fail(download_failure_);
    ++live_packages_;
    // The release callback captures this, so the updater must outlive every package it hands out.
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
  // Until offer is called, a check finds no update.
  Result<std::optional<platform::UpdateRelease>> offer_ = std::optional<platform::UpdateRelease>{};
  std::string download_failure_;
  std::vector<std::string> downloads_;
  std::vector<std::string> installs_;
  int live_packages_ = 0;
};

// A step the fakes below can be told to fail, with the text to fail with.
class Refusals {
 public:
  void refuse(std::string step, std::string text) {
    std::lock_guard lock(mutex_);
    refusals_[std::move(step)] = std::move(text);
  }
  Status check(const std::string& step) {
    std::lock_guard lock(mutex_);
    // Each step is logged before the refusal lookup, so refused steps appear in steps() too.
    steps_.push_back(step);
    if (auto found = refusals_.find(step); found != refusals_.end()) return fail(found->second);
    return {};
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> steps_;
};

class FakeTray : public platform::Tray {
 public:
  Status build(platform::TraySpec spec) override {
    // A refused build keeps any earlier spec, so exists() does not change.
    if (Status ok = refusals.check("tray.build"); !ok) return ok;
    spec_ = std::move(spec);
    return {};
  }
  bool exists() const override { return spec_.has_value(); }
  Status set_visible(bool visible) override {
    if (Status ok = refusals.check(visible ? "tray.show" : "tray.hide"); !ok) return ok;
    // A refused show or hide keeps the previous visibility.
    visible_ = visible;
    return {};
  }
  // Needs a successful build first, since it calls the stored spec's menu handler directly.
  void choose(std::string_view id) { spec_->on_menu(id); }
  const std::optional<platform::TraySpec>& spec() const { return spec_; }
  bool visible() const { return visible_; }

  Refusals refusals;

 private:
  std::optional<platform::TraySpec> spec_;
  bool visible_ = false;
};

// A login item whose state is a flag.
class FakeLoginItems : public platform::LoginItems {
 public:
  Result<std::unique_ptr<platform::LoginItem>> make(const platform::LoginItemSpec& spec) override {
    // A refused make records no spec.
    if (Status ok = refusals.check("login.make"); !ok) return fail(ok.error());
    made.push_back(spec);
    // Each item points back at this owner, so all items share one enabled flag and one refusal
    // table, and the owner must outlive them.
    return std::unique_ptr<platform::LoginItem>(std::make_unique<Item>(*this));
  }

  bool enabled = false;
  std::vector<platform::LoginItemSpec> made;
  Refusals refusals;

 private:
  class Item : public platform::LoginItem {
   public:
    explicit Item(FakeLoginItems& owner) : owner_(owner) {}
    Result<bool> is_enabled() override {
      if (Status ok = owner_.refusals.check("login.query"); !ok) return fail(ok.error());
      return owner_.enabled;
    }
    Status enable() override { return set(true); }
    Status disable() override { return set(false); }

   private:
    Status set(bool on) {
      // A refused change leaves enabled as it was.
      if (Status ok = owner_.refusals.check(on ? "login.enable" : "login.disable"); !ok) return ok;
      owner_.enabled = on;
      return {};
    }
    FakeLoginItems& owner_;
  };
};

class FakeProcess : public platform::Process {
 public:
  explicit FakeProcess(std::vector<std::string> args = {"/opt/mivra/mivra"},
                       std::filesystem::path executable = "/opt/mivra/mivra")
      : args_(std::move(args)), executable_(std::move(executable)) {}
  std::vector<std::string> args() const override { return args_; }
  std::filesystem::path executable() const override { return executable_; }
  // Only records the status; the test keeps running.
  void exit(int status) override { exit_status = status; }
  Status restart(const std::function<void()>& clean_up) override {
    // clean_up runs before the count and before any failure, so it runs on a failed restart as
    // well.
    if (clean_up) clean_up();
    ++restarts;
    return restart_failure.empty() ? Status{} : Status(fail(restart_failure));
  }

  std::optional<int> exit_status;
  int restarts = 0;
  std::string restart_failure;

 private:
  std::vector<std::string> args_;
  std::filesystem::path executable_;
};

class FakeSettingsOpener : public platform::SettingsOpener {
 public:
  Status open_notification_settings() override {
    // Counted even when the open then fails.
    ++opened;
    return failure.empty() ? Status{} : Status(fail(failure));
  }
  int opened = 0;
  std::string failure;
};

}  // namespace test_support
