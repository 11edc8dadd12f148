#pragma once
// Reopening the running copy: the running copy owns its application id on the
// session bus and answers org.freedesktop.Application.Activate. A launcher
// calls it for the desktop entry (DBusActivatable), and a later launch of the
// program calls it first.
#include <chrono>
#include <functional>
#include <string>

namespace platform {

// Asks a running copy to show its window. False when none answered in time.
bool activate_running_copy(const std::string& app_id, std::chrono::milliseconds limit);

// Owns `app_id` on the session bus; each Activate calls `on_activate` on the
// main thread, after taking the launch's startup id from its platform data.
// Without a session bus nothing happens.
void serve_activation(const std::string& app_id, std::function<void()> on_activate);

}  // namespace platform
