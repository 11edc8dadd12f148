/*
 * Implements the platform fakes: FakeWindow logs each request by name and answers from set values
 * or per-request refusals, FakeWindows maps labels to windows, FakeShell stores message dialogs,
 * FakeNotifier can hold posts until released or fail them, and FakeTrash moves files into a
 * numbered folder. Each class guards its state with its own mutex, except FakeShell's dialog list,
 * and the readers return copies.
 */
#include "tests/support/platform_fakes.h"

#include <system_error>

namespace platform {

// is_focused and current_monitor are logged but cannot be refused; the set answer, which may
// itself be an error, is returned.
Result<bool> FakeWindow::is_focused() {
  std::lock_guard lock(mutex_);
  requests_.push_back("is_focused");
  return focused_;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  requests_.push_back("current_monitor");
  return monitor_;
}

Status FakeWindow::set_max_size(double width, double height) {
  // When refused, the stored max size stays as it was; the lock is taken again only after
  // request() has released it.
  if (Status status = request("set_max_size"); !status) return status;
  std::lock_guard lock(mutex_);
  max_size_ = {width, height};
  return {};
}

void FakeWindow::set_focused(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(answer);
}

void FakeWindow::set_monitor(Result<std::optional<Monitor>> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

// A later refusal for the same request name replaces the earlier text.
void FakeWindow::refuse(std::string request_name, std::string text) {
  std::lock_guard lock(mutex_);
  refusals_[std::move(request_name)] = std::move(text);
}

std::vector<std::string> FakeWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<std::pair<double, double>> FakeWindow::max_size() const {
  std::lock_guard lock(mutex_);
  return max_size_;
}

Status FakeWindow::request(const std::string& name) {
  std::lock_guard lock(mutex_);
  requests_.push_back(name);
  if (auto it = refusals_.find(name); it != refusals_.end()) return fail(it->second);
  return {};
}

std::shared_ptr<Window> FakeWindows::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  // An unknown label gives nullptr.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeWindows::put(std::string label, std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = std::move(window);
}

void FakeWindows::clear() {
  std::lock_guard lock(mutex_);
  windows_.clear();
}

// The dialog is stored with its close callback and nothing is shown; on_closed is not called here.
void FakeShell::message_dialog(std::string title, std::string message,
                               std::function<void()> on_closed) {
  dialogs_.push_back({std::move(title), std::move(message), std::move(on_closed)});
}

void FakeShell::put(std::string label, std::shared_ptr<Window> window) {
  windows_->put(std::move(label), std::move(window));
}

Result<bool> FakeNotifier::authorize() {
  std::lock_guard lock(mutex_);
  return authorization_;
}

Status FakeNotifier::post(const Notification& notification) {
  std::unique_lock lock(mutex_);
  // While holding, a post counts itself as held, wakes wait_for_held_post, and blocks until
  // release_posts; stop() alone does not end the hold.
  if (holding_) {
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    --held_;
  }
  // After any hold, a stop takes priority over the set failure, and in both cases the notification
  // is not recorded.
  if (stopped_) return fail("notifier stopped");
  // A non-empty failure text fails every post until it is set back to empty.
  if (!post_failure_.empty()) return fail(post_failure_);
  posted_.push_back(notification);
  return {};
}

void FakeNotifier::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void FakeNotifier::hold_posts() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeNotifier::release_posts() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

bool FakeNotifier::wait_for_held_post() const {
  std::unique_lock lock(mutex_);
  // Waits up to 5 seconds and returns false if no post became held in that time.
  return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held_ > 0; });
}

bool FakeNotifier::wait_for_stop() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return stopped_; });
}

void FakeNotifier::set_authorization(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(answer);
}

void FakeNotifier::set_post_failure(std::string description) {
  std::lock_guard lock(mutex_);
  post_failure_ = std::move(description);
}

std::vector<Notification> FakeNotifier::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

FakeTrash::FakeTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}

Status FakeTrash::move_to_trash(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Refusals match the exact path value and are checked before anything is moved.
  for (const auto& [refused, text] : refused_) {
    if (refused == path) return fail(text);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail(ec.message());
  // Targets are numbered by successful moves so far, e.g. a.mp4 as the third moved file goes to
  // <folder>/3-a.mp4, so files with the same name do not collide.
  const std::filesystem::path target =
      folder_ / (std::to_string(moved_.size() + 1) + "-" + path.filename().string());
  // A rename error, such as a move across file systems, is returned as the failure text, and the
  // path is not recorded.
  std::filesystem::rename(path, target, ec);
  if (ec) return fail(ec.message());
  moved_.push_back(path);
  return {};
}

void FakeTrash::refuse(std::filesystem::path path, std::string text) {
  std::lock_guard lock(mutex_);
  refused_.emplace_back(std::move(path), std::move(text));
}

std::vector<std::filesystem::path> FakeTrash::moved() const {
  std::lock_guard lock(mutex_);
  return moved_;
}

}  // namespace platform
