#pragma once
// Watching processes from tests: polling with a limit, and telling a dead one
// (gone, or a zombie no one will reap) from a live one.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace test_support {

// Polls `condition` every 20 ms until it holds or `limit` passes; answers its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit);

// True when the process no longer exists or is a zombie.
bool process_gone(pid_t pid);

// The process id written as text in a file, or 0.
pid_t read_pid(const std::filesystem::path& file);

}  // namespace test_support
