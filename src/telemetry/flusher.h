#pragma once
// The telemetry flusher: uploads the store's outbox, oldest first, one record
// per request, and deletes what the server accepted.
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "store/database.h"
#include "telemetry/api_client.h"
#include "telemetry/context.h"

namespace net {
class Halt;
}

namespace telemetry {

inline constexpr std::string_view kTelemetryPath = "/api/cuts/v1/telemetry/";

// Each request of the flusher's client may take this long.
inline constexpr std::chrono::seconds kUploadTimeout{5};

namespace detail {
struct WakeChannel;
}

// The flusher thread, owned by whoever starts it: a pass at the start, one
// after each wake-up and one after each idle wait. Stopping breaks off the
// request in flight and joins the thread; what a pass did not upload stays in
// the outbox for the next run.
class Flusher {
 public:
  // Starts the thread; each request may take `request_timeout`. The process
  // stops with "failed to spawn thread" when no thread can be started.
  Flusher(Context context, database::Database store,
          std::chrono::milliseconds request_timeout = kUploadTimeout);
  ~Flusher();  // stops
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Asks for one more pass; false once the thread has ended or is ending.
  bool wake() const;
  // Ends the thread and waits for it; its owner calls it, from any other thread.
  void stop();

 private:
  std::shared_ptr<detail::WakeChannel> channel_;
  std::shared_ptr<net::Halt> halt_;
  std::thread thread_;
};

// One flush pass; never fails towards its caller.
void flush(const ApiClient& client, const Context& context, const database::Database& store);

}  // namespace telemetry
