#pragma once
// A loopback HTTP listener that is bound but answers nothing until `serve`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/message.h"

namespace bridge {

// Bodies above this size are refused with 413 before they are read.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

class Listener {
 public:
  // Every request that reached the server's routing, one at a time.
  using Answer = std::function<Reply(const Request&)>;
  // Requests the server refused itself (unknown method, body over the cap,
  // malformed); `status` is the server's choice.
  using Refuse = std::function<Reply(int status, const Request&)>;

  // Binds 127.0.0.1:`port` (0 picks a free port) with SO_REUSEADDR and
  // close-on-exec only, so a second bind of the same port fails. On failure
  // `error` holds errno.
  static std::unique_ptr<Listener> bind(std::uint16_t port, int& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }

  // Answers requests until `stop`. Connections are read on a few threads of
  // the server's own; the answers never overlap. Every reply closes its
  // connection, so a client that keeps polling cannot hold a thread.
  // Each call serves on a server of its own with only this call's routes; a
  // call after one whose accepting failed (which closes the socket) binds the
  // port again, and throws when it cannot.
  void serve(Answer answer, Refuse refuse);
  // Whether `serve` is accepting connections.
  bool serving() const;
  // Ends `serve` from another thread (once `serving` is true).
  void stop();
  // Whether `stop` was called: a `serve` that returned without it failed.
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  class Server;
  Listener(std::unique_ptr<Server> server, std::uint16_t port);
  // The server the next `serve` runs on: the bound one the first time, then
  // a new one holding the socket of the last (or the port bound again).
  Server& fresh_server();

  // Guards `server_` and `used_`: `stop` and `serving` come from other threads.
  mutable std::mutex server_mutex_;
  std::unique_ptr<Server> server_;
  bool used_ = false;
  std::uint16_t port_;
  std::atomic<bool> stop_requested_ = false;
};

}  // namespace bridge
