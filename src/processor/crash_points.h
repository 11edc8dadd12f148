#pragma once
// Fault injection for the reliability tests: in a test build, the process
// kills itself (SIGKILL, no clean-up) when it reaches the point named by
// MIVRA_CRASH_AT ("name", or "name#k" for the k-th time it is reached).
// In other builds this does nothing.
#include <string_view>

namespace processor {

void crash_point(std::string_view name);

}  // namespace processor
