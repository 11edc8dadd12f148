#include "bridge/bridge.h"

#include <cerrno>
#include <thread>

#include "bridge/probe.h"
#include "bridge/respond.h"
#include "store/base/files.h"

namespace bridge {

Result<std::unique_ptr<Listener>> bind(std::uint16_t port) {
  int error = 0;
  auto listener = Listener::bind(port, error);
  if (listener) return listener;
  if (error != EADDRINUSE) {
    return fail("Could not start Mivra's connection to the extension: " + files::error_text(error));
  }
  return fail(mivra_answers(port) ? ALREADY_OPEN : PORT_IN_USE);
}

void serve(Listener& listener, Queue& queue) {
  const std::uint16_t port = listener.port();
  listener.serve(
      [&](const Request& request) {
        try {
          return respond(request, queue, port);
        } catch (const std::exception& e) {
          return json_response(500, json::Value{{"error", e.what()}, {"ok", false}},
                               extension_origin(request.headers));
        }
      },
      [](int status, const Request& request) { return refusal(status, request); });
}

void start(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue) {
  std::thread([listener = std::move(listener), queue = std::move(queue)]() mutable {
    try {
      serve(*listener, *queue);
    } catch (...) {
      // The bridge thread must never end the process.
    }
  }).detach();
}

bool extension_connected() {
  return connected_at(last_extension_seen(), now_ms());
}

}  // namespace bridge
