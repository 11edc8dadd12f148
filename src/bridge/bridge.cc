/*
 * Binds the bridge's loopback port and keeps it serving on a thread of its own. bind turns a
 * failure into one sentence, probing a taken port to tell another copy of Mivra from some other
 * holder. The Server constructor starts a thread running keep_serving, which repeats serve on the
 * same listener up to restarts.attempts times. serve turns exceptions from respond into 500
 * replies.
 */
#include "bridge/bridge.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/probe.h"
#include "bridge/respond.h"
#include "store/base/files.h"
#include "store/base/thread_group.h"
#include "store/logger.h"

namespace bridge {

namespace {
constexpr std::string_view kStartFailed = "Could not start Mivra's connection to the extension: ";
}

Result<std::unique_ptr<Listener>> bind(std::uint16_t port) {
  int error = 0;
  auto listener = Listener::bind(port, error);
  if (listener) return listener;
  // Only a taken port is worth probing; any other errno is reported with its system text.
  if (error != EADDRINUSE) {
    return fail(std::string(kStartFailed) + files::error_text(error));
  }
  return fail(mivra_answers(port) ? kAlreadyOpen : kPortInUse);
}

void serve(Listener& listener, Queue& queue, Presence& presence) {
  const std::uint16_t port = listener.port();
  listener.serve(
      [&queue, &presence, port](const Request& request) {
        try {
          return respond(request, queue, port, presence);
        } catch (const std::exception& e) {
          // One failing request gets a JSON error with the extension's origin headers instead of
          // ending the serving run.
          return json_response(500, json::Value{{"error", e.what()}, {"ok", false}},
                               extension_origin(request.headers));
        }
      },
      [](int status, const Request& request) { return refusal(status, request); });
}

void keep_serving(Listener& listener, const std::function<void()>& serve_once,
                  const Restarts& restarts) {
  // Runs count from 1, so with attempts = 3 runs 1 and 2 fail, pause and restart, and a failing
  // run 3 gives up.
  for (int run = 1;; ++run) {
    std::string reason;
    try {
      serve_once();
      // serve_once returning without a requested stop is treated as a failure, like a throw.
      if (listener.stop_requested()) return;
      reason = "it stopped accepting connections";
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown error";
    }
    logger::write("Extension bridge stopped serving: " + reason);
    if (run >= restarts.attempts) {
      std::string text = std::string(kStartFailed) + reason;
      logger::write(text);
      if (restarts.gave_up) restarts.gave_up(std::move(text));
      return;
    }
    std::this_thread::sleep_for(restarts.pause);
    logger::write("Extension bridge serving again on port " + std::to_string(listener.port()));
  }
}

Server::Server(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue,
               std::shared_ptr<Presence> presence, Restarts restarts)
    : listener_(std::move(listener)),
      queue_(std::move(queue)),
      presence_(std::move(presence)),
      restarts_(std::move(restarts)) {
  // The thread reads members through `this`, so it starts in the body, after every member is
  // initialised.
  thread_ = threads::start_essential([this] {
    // The bridge thread must never end the process.
    try {
      keep_serving(
          *listener_, [this] { serve(*listener_, *queue_, *presence_); }, restarts_);
    } catch (...) {
    }
    // Set whether keep_serving returned or threw, which lets stop's wait loop end.
    finished_.store(true);
  });
}

Server::~Server() {
  stop();
}

void Server::stop() {
  // A second stop, e.g. from the destructor after an explicit stop, finds the thread joined and
  // returns.
  if (!thread_.joinable()) return;
  // A stop before the listener serves (or between two of its runs) would be
  // missed: ask again until the thread has ended.
  while (!finished_.load()) {
    // Stopping only a listener that is serving avoids a stop that is lost before a run starts; the
    // loop retries every 5 ms.
    if (listener_->serving()) listener_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

std::unique_ptr<Server> start(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue,
                              std::shared_ptr<Presence> presence, Restarts restarts) {
  return std::make_unique<Server>(std::move(listener), std::move(queue), std::move(presence),
                                  std::move(restarts));
}

}  // namespace bridge
