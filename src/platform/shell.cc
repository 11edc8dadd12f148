/*
 * Test doubles for the shell. FakeShellWindow records each request name, returns a monitor the
 * test sets, fails requests that have a refusal text, and stores a maximum size only when it is
 * not refused. FakeShell maps labels to windows and queues each dialog with its callback. Unlike
 * the main-window fakes, these keep no mutex, matching the shell's main-thread-only use.
 */
#include "platform/shell.h"

namespace platform {

Result<std::optional<Monitor>> FakeShellWindow::current_monitor() {
  requests_.push_back("current_monitor");
  return monitor_;
}

Status FakeShellWindow::set_max_size(double width, double height) {
  // A refused call leaves the stored maximum size unchanged.
  if (Status status = request("set_max_size"); !status) return status;
  max_size_ = {width, height};
  return {};
}

void FakeShellWindow::refuse(std::string request_name, std::string text) {
  refusals_[std::move(request_name)] = std::move(text);
}

Status FakeShellWindow::request(const std::string& name) {
  requests_.push_back(name);
  if (auto it = refusals_.find(name); it != refusals_.end()) return fail(it->second);
  return {};
}

std::shared_ptr<ShellWindow> FakeShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeShell::message_dialog(std::string title, std::string message,
                               std::function<void()> on_closed) {
  // on_closed is stored and never called here, so a test decides when the dialog counts as closed.
  dialogs_.push_back({std::move(title), std::move(message), std::move(on_closed)});
}

void FakeShell::put(std::string label, std::shared_ptr<ShellWindow> window) {
  windows_[std::move(label)] = std::move(window);
}

}  // namespace platform
