#pragma once
// The telemetry flusher: uploads the store's outbox, oldest first, one record
// per request, and deletes what the server accepted.
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "store/database.h"
#include "telemetry/api_client.h"
#include "telemetry/context.h"

namespace telemetry {

namespace detail {
struct WakeChannel;
}

// Sending end of the wake-up channel; copies share it. The flusher thread ends
// once every copy is gone.
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<detail::WakeChannel> channel);
  WakeSender(const WakeSender& other);
  WakeSender(WakeSender&& other) noexcept;
  WakeSender& operator=(WakeSender other) noexcept;
  ~WakeSender();

  // Asks for one more flush; false when the flusher thread has ended.
  bool send() const;

 private:
  std::shared_ptr<detail::WakeChannel> channel_;
};

// Starts the flusher thread (detached) and returns the wake-up sender at once.
WakeSender start(const Context& context, const database::Database& store);

// The same, keeping the thread's handle so the caller can join it.
std::pair<WakeSender, std::thread> start_joinable(const Context& context,
                                                  const database::Database& store);

// One flush pass; never fails towards its caller.
void flush(const ApiClient& client, const Context& context, const database::Database& store);

inline constexpr std::string_view kTelemetryPath = "/api/cuts/v1/telemetry/";

// Each request of the flusher's client may take this long.
inline constexpr std::chrono::seconds kUploadTimeout{5};

}  // namespace telemetry
