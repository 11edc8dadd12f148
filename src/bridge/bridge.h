#pragma once
// The loopback HTTP bridge through which the browser extension finds the
// running application, hands over cut requests and follows their jobs.
//
// Start-up binds first (so a second copy sees the port taken at once) and
// starts serving once the job queue exists:
//
//   auto listener = bridge::bind();           // or the sentence to show
//   ... create the job queue ...
//   bridge::start(std::move(*listener), bridge::queue_of(queue));
#include <cstdint>
#include <memory>

#include "bridge/listener.h"
#include "bridge/queue.h"
#include "store/base/result.h"

namespace bridge {

inline constexpr std::uint16_t PORT = 43121;

// Binds 127.0.0.1:`port` without answering yet. Fails with one ready-to-show
// sentence; when the port is taken, the sentence says whether another copy
// of Mivra holds it.
Result<std::unique_ptr<Listener>> bind(std::uint16_t port = PORT);

// Takes over the listener and a handle on the queue (`queue_of` for the
// application's `jobs::JobQueue`) and serves requests, one at a time, on a
// thread of its own for the life of the process.
void start(std::unique_ptr<Listener> listener, std::unique_ptr<Queue> queue);

// What `start` runs on its thread: answers until `listener.stop()`.
void serve(Listener& listener, Queue& queue);

// True while the extension was last heard from less than 6000 ms ago.
bool extension_connected();

}  // namespace bridge
