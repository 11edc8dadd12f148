#pragma once
// Method calls on the session bus with a time limit.
#include <chrono>
#include <memory>

#include "store/base/result.h"

typedef struct _GVariant GVariant;
typedef struct _GCancellable GCancellable;

namespace platform {

struct VariantUnref {
  void operator()(GVariant* value) const;
};
using BusReply = std::unique_ptr<GVariant, VariantUnref>;

struct BusCall {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* parameters = nullptr;    // taken (floating)
  const char* reply_type = nullptr;  // a GVariant type string the reply must have
  std::chrono::milliseconds limit{};
  // With false a service that is not running is not started for the call.
  bool auto_start = true;
};

// Makes the call and waits at most its limit for the reply, or until
// `cancellable` (may be null) is cancelled: the error's kind is then
// Cancelled. Every other failure (no bus, no answer, an error reply) is
// Failed with the bus's own words.
Result<BusReply> call_session_bus(const BusCall& call, GCancellable* cancellable);

// Calls `method` and waits at most `limit`; true when an answer came. Takes
// `parameters` (floating). With `auto_start` false a service that is not
// running is not started for the call.
bool call_session_bus(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, std::chrono::milliseconds limit, bool auto_start);

}  // namespace platform
