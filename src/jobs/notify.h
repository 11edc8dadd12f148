#pragma once
// System notifications about jobs: submitted, ready, failed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace jobs {

// Runs a task without waiting for it.
using TaskRunner = std::function<void(std::function<void()>)>;

// Posts one notification when the user has turned notifications on; the sound
// plays only when wanted and window "main" does not have the focus. Returns at
// once: the posting runs as a task (a detached thread unless `run_task` is
// given) and its failures reach only the log.
void notify(const platform::AppHandle& app, std::string title, std::string body, bool sound_wanted,
            const TaskRunner& run_task = {});

// "{file name} is in your Mivra folder", or "Your file is in the Mivra folder".
std::string ready_body(const std::optional<std::filesystem::path>& clip);

}  // namespace jobs
