/*
 * Uploads the telemetry outbox on a dedicated thread. The constructor gives the client config the
 * caller's time-out and a halt handle, then starts a thread. The thread does one pass, then waits
 * on a WakeChannel for a wake-up, an idle time-out or closing. stop closes the channel, halts the
 * request in flight and joins. A pass posts each pending item with the installation token and its
 * request id, acks each accepted item and stops at the first failure.
 */
#include "telemetry/flusher.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "net/https.h"
#include "store/base/thread_group.h"
#include "store/logger.h"
#include "telemetry/installation.h"

namespace telemetry {

namespace detail {

// Wake-ups reduced to a count, until the owner closes the channel or the
// thread ends by itself.
struct WakeChannel {
  enum class Wait { Woken, Idle, Closed };

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t pending = 0;
  bool closed = false;

  Wait wait(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex);
    // The wait returns on a pending wake-up, on closing, or when the idle time runs out. Closed is
    // checked first, so closing wins over wake-ups still pending.
    changed.wait_for(lock, idle, [&] { return pending > 0 || closed; });
    if (closed) return Wait::Closed;
    if (pending > 0) {
      // Each Woken consumes one count, so three sends during a pass give three more passes.
      --pending;
      return Wait::Woken;
    }
    return Wait::Idle;
  }

  // Returns false once closed, which is how wake reports an ended or ending thread.
  bool send() {
    std::lock_guard lock(mutex);
    if (closed) return false;
    ++pending;
    changed.notify_all();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kRequestIdHeader = "X-Mivra-Request-Id";

void run_flusher(const std::shared_ptr<detail::WakeChannel>& channel, const Context& context,
                 const database::Database& store, ApiConfig config) {
  // Closes the channel on every exit, including a failed client build or an exception, so later
  // wake calls return false.
  struct ClosedAtEnd {
    detail::WakeChannel& channel;
    ~ClosedAtEnd() { channel.close(); }
  } guard{*channel};
  try {
    Result<ApiClient> client = ApiClient::make(std::move(config));
    if (!client) return;
    // The pass runs before the first wait, then again after each Woken or Idle result.
    do {
      flush(*client, context, store);
    } while (channel->wait(context.flush_idle) != detail::WakeChannel::Wait::Closed);
  } catch (...) {
    // An escaping exception would end the process; the outbox waits for the next run.
  }
}

}  // namespace

Flusher::Flusher(Context context, database::Database store,
                 std::chrono::milliseconds request_timeout)
    : channel_(std::make_shared<detail::WakeChannel>()), halt_(std::make_shared<net::Halt>()) {
  ApiConfig config = context.api;
  config.timeout = request_timeout;
  config.halt = halt_;
  thread_ =
      threads::start_essential([channel = channel_, context = std::move(context),
                                store = std::move(store), config = std::move(config)]() mutable {
        run_flusher(channel, context, store, std::move(config));
      });
}

Flusher::~Flusher() {
  stop();
}

bool Flusher::wake() const {
  return channel_->send();
}

void Flusher::stop() {
  // Closing first makes the thread's next wait return Closed. Halting then ends the request in
  // flight, so join need not wait out the time-out.
  channel_->close();
  halt_->halt();
  if (thread_.joinable()) thread_.join();
}

void flush(const ApiClient& client, const Context& context, const database::Database& store) {
  try {
    Result<std::vector<database::PendingTelemetry>> pending = store.pending_telemetry();
    // An empty outbox returns before any token request, so idle passes make no network calls.
    if (!pending || pending->empty()) return;
    Result<std::string> token = installation_token(client, context);
    if (!token) return;
    for (const database::PendingTelemetry& item : *pending) {
      const std::vector<Header> headers{{std::string(kInstallationHeader), *token},
                                        {std::string(kRequestIdHeader), item.request_id}};
      ApiResult answer =
          client.post_json(kTelemetryPath, json::write_canonical(item.payload), headers);
      // A missing answer or a non-2xx status ends the pass without an ack. That item and all later
      // ones stay queued in order.
      if (!answer) {
        logger::write("telemetry offline; queued for retry");
        return;
      }
      if (!answer->success()) {
        logger::write("telemetry request=" + item.request_id +
                      " status=" + std::to_string(answer->status));
        return;
      }
      (void)store.ack_telemetry(item);
    }
  } catch (...) {
    // A pass never fails towards the thread; the items stay for the next one.
  }
}

}  // namespace telemetry
