#pragma once
// One method call on the session bus with a time limit.
#include <chrono>

typedef struct _GVariant GVariant;

namespace platform {

// Calls `method` and waits at most `limit`; true when an answer came. Takes
// `parameters` (floating). With `auto_start` false a service that is not
// running is not started for the call.
bool call_session_bus(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, std::chrono::milliseconds limit, bool auto_start);

}  // namespace platform
