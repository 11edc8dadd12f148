#pragma once
// In-memory stand-ins for the desktop ports: they record what they were asked
// and answer as the test tells them. Linked into tests only.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notifier.h"
#include "platform/shell.h"
#include "platform/trash.h"
#include "platform/window.h"

namespace platform {

// Test window: records the requests it got, answers with the focus and
// monitor it was given and fails the requests it is told to.
class FakeWindow : public Window {
 public:
  Status show() override { return request("show"); }
  Status hide() override { return request("hide"); }
  Status unminimize() override { return request("unminimize"); }
  Status set_focus() override { return request("set_focus"); }
  Result<bool> is_focused() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_max_size(double width, double height) override;

  void set_focused(Result<bool> answer);
  void set_monitor(Result<std::optional<Monitor>> monitor);
  void refuse(std::string request_name, std::string text);
  std::vector<std::string> requests() const;
  std::optional<std::pair<double, double>> max_size() const;

 private:
  Status request(const std::string& name);

  mutable std::mutex mutex_;
  Result<bool> focused_ = false;
  Result<std::optional<Monitor>> monitor_ = std::optional<Monitor>{};
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> requests_;
  std::optional<std::pair<double, double>> max_size_;
};

class FakeWindows : public Windows {
 public:
  std::shared_ptr<Window> find(std::string_view label) override;
  void put(std::string label, std::shared_ptr<Window> window);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

class FakeShell : public Shell {
 public:
  struct Dialog {
    std::string title;
    std::string message;
    std::function<void()> on_closed;
  };

  std::shared_ptr<Windows> windows() override { return windows_; }
  void message_dialog(std::string title, std::string message,
                      std::function<void()> on_closed) override;
  void exit(int status) override { exit_status_ = status; }

  void put(std::string label, std::shared_ptr<Window> window);
  std::vector<Dialog>& dialogs() { return dialogs_; }
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  std::vector<Dialog> dialogs_;
  std::optional<int> exit_status_;
};

// In-memory notifier for tests: remembers what was posted.
class FakeNotifier : public Notifier {
 public:
  Result<bool> authorize() override;
  Status post(const Notification& notification) override;
  // Posts that end after this fail with "notifier stopped".
  void stop() override;

  void set_authorization(Result<bool> answer);
  void set_post_failure(std::string description);  // empty: posting succeeds
  // From now on post() waits until release_posts(), stop or not, as against a
  // server that is slow to let go.
  void hold_posts();
  void release_posts();
  // Wait until a post is held, or until stop() was called (or five seconds passed).
  bool wait_for_held_post() const;
  bool wait_for_stop() const;
  std::vector<Notification> posted() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Result<bool> authorization_ = true;
  std::string post_failure_;
  bool holding_ = false;
  bool stopped_ = false;
  std::size_t held_ = 0;
  std::vector<Notification> posted_;
};

// Test Trash: moves entries into a folder of its own, so a test can see both
// that they left their place and what arrived.
class FakeTrash : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path folder);
  Status move_to_trash(const std::filesystem::path& path) override;

  // Paths refused with this text from now on.
  void refuse(std::filesystem::path path, std::string text);
  // Original paths in the order they were moved.
  std::vector<std::filesystem::path> moved() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, std::string>> refused_;
  std::vector<std::filesystem::path> moved_;
};

}  // namespace platform
