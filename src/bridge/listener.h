#pragma once
// A loopback HTTP listener that is bound but answers nothing until `serve`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace bridge {

class Listener {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds 127.0.0.1:`port` (0 picks a free port) with SO_REUSEADDR and
  // close-on-exec only. Fails with errno's value.
  static std::unique_ptr<Listener> bind(std::uint16_t port, int& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }

  // Hands every request to `handler`, one at a time, until `stop`. Returns
  // the server's failure text, or nothing after `stop`.
  std::string serve(Handler handler);
  // Ends `serve` from another thread.
  void stop();

 private:
  Listener(std::unique_ptr<httplib::Server> server, std::uint16_t port);
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_;
};

}  // namespace bridge
