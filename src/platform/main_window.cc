/*
 * Test doubles for the window interfaces. FakeMainWindow records each request name in call order,
 * answers is_focused from a result the test sets, and fails any request that has a refusal text.
 * FakeWindows maps labels to windows. Every member takes the object's mutex, so tests may call
 * from several threads.
 */
#include "platform/main_window.h"

namespace platform {

Result<bool> FakeMainWindow::is_focused() {
  std::lock_guard lock(mutex_);
  requests_.push_back("is_focused");
  return focused_;
}

void FakeMainWindow::set_focused(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(answer);
}

void FakeMainWindow::refuse(std::string request_name, std::string text) {
  std::lock_guard lock(mutex_);
  refusals_[std::move(request_name)] = std::move(text);
}

std::vector<std::string> FakeMainWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Status FakeMainWindow::request(const std::string& name) {
  std::lock_guard lock(mutex_);
  requests_.push_back(name);
  // The name is recorded before the refusal check, so refused requests still show up in
  // requests().
  if (auto it = refusals_.find(name); it != refusals_.end()) return fail(it->second);
  return {};
}

std::shared_ptr<MainWindow> FakeWindows::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // An unknown label gives null, as Windows::find promises.
  return it == windows_.end() ? nullptr : it->second;
}

void FakeWindows::put(std::string label, std::shared_ptr<MainWindow> window) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = std::move(window);
}

void FakeWindows::clear() {
  std::lock_guard lock(mutex_);
  windows_.clear();
}

}  // namespace platform
