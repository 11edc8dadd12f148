#pragma once
// Start-up timeline for the start benchmark: with the test hooks and
// MIVRA_TEST_START_TRACE set, each step appends "<epoch microseconds> <step>"
// to that file. Does nothing otherwise.
#include <string_view>

namespace platform {

#ifdef MIVRA_TEST_HOOKS
void trace_start(std::string_view step);
#else
inline void trace_start(std::string_view) {}
#endif

}  // namespace platform
