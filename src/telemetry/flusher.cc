#include "telemetry/flusher.h"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "store/logger.h"
#include "telemetry/installation.h"

namespace telemetry {

namespace detail {

// An unbounded channel of empty messages, reduced to a count.
struct WakeChannel {
  enum class Wait { Woken, Idle, Closed };

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t pending = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;

  Wait wait(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, idle, [&] { return pending > 0 || senders == 0; });
    if (pending > 0) {
      --pending;
      return Wait::Woken;
    }
    return senders == 0 ? Wait::Closed : Wait::Idle;
  }

  void close_receiver() {
    std::lock_guard lock(mutex);
    receiver_alive = false;
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kRequestIdHeader = "X-Mivra-Request-Id";

void run_flusher(const std::shared_ptr<detail::WakeChannel>& channel, const Context& context,
                 const database::Database& store) {
  struct ReceiverGuard {
    detail::WakeChannel& channel;
    ~ReceiverGuard() { channel.close_receiver(); }
  } guard{*channel};
  try {
    ApiConfig config = context.api;
    config.timeout = kUploadTimeout;
    Result<ApiClient> client = ApiClient::make(config);
    if (!client) return;
    do {
      flush(*client, context, store);
    } while (channel->wait(context.flush_idle) != detail::WakeChannel::Wait::Closed);
  } catch (...) {
    // An escaping exception would end the process; the outbox waits for the next run.
  }
}

}  // namespace

WakeSender::WakeSender(std::shared_ptr<detail::WakeChannel> channel)
    : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

WakeSender::WakeSender(const WakeSender& other) : WakeSender(other.channel_) {}

WakeSender::WakeSender(WakeSender&& other) noexcept : channel_(std::move(other.channel_)) {}

WakeSender& WakeSender::operator=(WakeSender other) noexcept {
  std::swap(channel_, other.channel_);
  return *this;
}

WakeSender::~WakeSender() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  if (--channel_->senders == 0) channel_->changed.notify_all();
}

bool WakeSender::send() const {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  if (!channel_->receiver_alive) return false;
  ++channel_->pending;
  channel_->changed.notify_all();
  return true;
}

std::pair<WakeSender, std::thread> start_joinable(const Context& context,
                                                  const database::Database& store) {
  auto channel = std::make_shared<detail::WakeChannel>();
  WakeSender sender(channel);
  try {
    std::thread thread(run_flusher, channel, context, store);
    return {std::move(sender), std::move(thread)};
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

WakeSender start(const Context& context, const database::Database& store) {
  auto [sender, thread] = start_joinable(context, store);
  thread.detach();
  return std::move(sender);
}

void flush(const ApiClient& client, const Context& context, const database::Database& store) {
  try {
    Result<std::vector<database::PendingTelemetry>> pending = store.pending_telemetry();
    if (!pending || pending->empty()) return;
    Result<std::string> token = installation_token(client, context);
    if (!token) return;
    for (const database::PendingTelemetry& item : *pending) {
      const std::vector<Header> headers{{std::string(kInstallationHeader), *token},
                                        {std::string(kRequestIdHeader), item.request_id}};
      ApiResult answer =
          client.post_json(kTelemetryPath, json::write_canonical(item.payload), headers);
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
