#pragma once
// The loopback HTTP bridge through which the browser extension finds the
// running application, hands over cut requests and follows their jobs.
//
// Start-up binds first (so a second copy sees the port taken at once) and
// starts serving once the job queue exists:
//
//   auto listener = bridge::bind();           // or the sentence to show
//   ... create the job queue ...
//   auto server = bridge::start(std::move(*listener), bridge::queue_of(queue));
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bridge/listener.h"
#include "bridge/presence.h"
#include "bridge/queue.h"
#include "store/base/result.h"

namespace bridge {

inline constexpr std::uint16_t kPort = 43121;

// Binds 127.0.0.1:`port` without answering yet. Fails with one ready-to-show
// sentence; when the port is taken, the sentence says whether another copy
// of Mivra holds it.
Result<std::unique_ptr<Listener>> bind(std::uint16_t port = kPort);

// How often a serving loop that fails is started again, and what happens when
// it has failed every time: `gave_up` gets the sentence to show, on the
// bridge's thread.
struct Restarts {
  int attempts = 3;
  std::chrono::milliseconds pause{1000};
  std::function<void(std::string)> gave_up;
};

// The serving thread: its end stops the listener and joins the thread.
class Server {
 public:
  Server(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue,
         std::shared_ptr<Presence> presence, Restarts restarts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops answering and joins the thread; the port is free once it returns.
  void stop();

 private:
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Queue> queue_;
  std::shared_ptr<Presence> presence_;
  Restarts restarts_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Takes over the listener and a handle on the queue (`queue_of` for the
// application's `jobs::JobQueue`) and serves requests, one at a time, on a
// thread of its own until the server ends, noting the extension's signs of
// life in `presence`. The process stops with "failed to spawn thread" when no
// thread can be started.
std::unique_ptr<Server> start(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue,
                              std::shared_ptr<Presence> presence, Restarts restarts = {});

// What `start` runs on its thread: answers until `listener.stop()`.
void serve(Listener& listener, Queue& queue, Presence& presence);

// Runs `serve_once` (which serves `listener`) until the listener is stopped.
// A run that throws, or ends without a stop, is logged and started again on
// the same listener (which serves it on a new server), up to
// `restarts.attempts` runs in all; then the failure is logged and handed to
// `restarts.gave_up`.
void keep_serving(Listener& listener, const std::function<void()>& serve_once,
                  const Restarts& restarts);

}  // namespace bridge
