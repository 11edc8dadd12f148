#pragma once
// Watching processes from tests: telling a dead one (gone, or a zombie no one
// will reap) from a live one.
#include <sys/types.h>

#include <filesystem>

#include "tests/support/wait.h"

namespace test_support {

// True when the process no longer exists or is a zombie.
bool process_gone(pid_t pid);

// The process id written as text in a file, or 0.
pid_t read_pid(const std::filesystem::path& file);

}  // namespace test_support
