#pragma once
// System notifications about jobs: submitted, ready, failed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace jobs {

// Runs a task without waiting for it; the task may be dropped when its owner
// is closing.
using TaskRunner = std::function<void(std::function<void()>)>;

// Whether the user has turned notifications on. The application supplies the
// desktop's switch; the queue does not read desktop settings itself.
using NotificationsEnabled = std::function<bool(const platform::AppHandle&)>;

// Posts one notification when `enabled` answers true (asked every time; empty
// counts as off); the sound
// plays only when wanted and window "main" does not have the focus. Returns at
// once: the posting runs as a task given to `run_task` and its failures reach
// only the log.
void notify(const platform::AppHandle& app, const NotificationsEnabled& enabled, std::string title,
            std::string body, bool sound_wanted, const TaskRunner& run_task);

// "{file name} is in your Mivra folder", or "Your file is in the Mivra folder".
std::string ready_body(const std::optional<std::filesystem::path>& clip);

}  // namespace jobs
