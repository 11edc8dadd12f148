#include "bridge/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <httplib.h>

#include "platform/loopback_socket.h"
#include "store/base/files.h"

namespace bridge {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Connections are read in parallel so one slow client cannot keep the
// second-copy probe of another start from being answered.
constexpr std::size_t kConnectionThreads = 8;
constexpr time_t kIoTimeoutSeconds = 2;
constexpr const char* kAnyTarget = R"([\s\S]*)";

Request request_of(const httplib::Request& req) {
  Request request;
  request.method = req.method;
  request.target = req.target;
  for (const auto& [name, value] : req.headers) {
    // The server adds its own address notes as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    request.headers.emplace_back(name, value);
  }
  request.body = req.body;
  return request;
}

void write_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  res.body = reply.body;
}

}  // namespace

// The library's server set up for the bridge, with access to the listening
// socket, which the library keeps to itself.
class Listener::Server : public httplib::Server {
 public:
  Server() {
    set_socket_options([](socket_t sock) { platform::loopback_socket_options(sock); });
    set_keep_alive_max_count(1);  // "Connection: close" on every reply
    set_keep_alive_timeout(kIoTimeoutSeconds);
    set_read_timeout(kIoTimeoutSeconds);
    set_write_timeout(kIoTimeoutSeconds);
    set_payload_max_length(kMaxBodyBytes);
    new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  }

  // The bound port, or 0 with `error` set.
  std::uint16_t bind_loopback(std::uint16_t port, int& error) {
    errno = 0;
    int bound = -1;
    if (port == 0) {
      bound = bind_to_any_port(kLoopback);
    } else if (bind_to_port(kLoopback, port)) {
      bound = port;
    }
    if (bound <= 0) {
      error = errno != 0 ? errno : EADDRNOTAVAIL;
      return 0;
    }
    return static_cast<std::uint16_t>(bound);
  }

  void close_unused() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
  // The socket, if this server still holds one, for the next server.
  socket_t take_socket() { return svr_sock_.exchange(INVALID_SOCKET); }
  void adopt_socket(socket_t sock) { svr_sock_ = sock; }
};

namespace {

// What one run's routes share. They hold it themselves, so nothing they use
// lives on the stack of the `serve` that made them.
struct Routing {
  Listener::Answer answer;
  Listener::Refuse refuse;
  std::mutex one_at_a_time;
};

}  // namespace

Listener::Listener(std::unique_ptr<Server> server, std::uint16_t port)
    : server_(std::move(server)), port_(port) {}

Listener::~Listener() {
  // A listener that never served still holds its socket; serving closes it.
  if (!server_->is_running()) server_->close_unused();
}

std::unique_ptr<Listener> Listener::bind(std::uint16_t port, int& error) {
  auto server = std::make_unique<Server>();
  const std::uint16_t bound = server->bind_loopback(port, error);
  if (bound == 0) return nullptr;
  return std::unique_ptr<Listener>(new Listener(std::move(server), bound));
}

Listener::Server& Listener::fresh_server() {
  std::lock_guard lock(server_mutex_);
  if (used_) {
    // The routes of an earlier run stay behind with the server that ran them.
    auto fresh = std::make_unique<Server>();
    if (const socket_t sock = server_->take_socket(); sock != INVALID_SOCKET) {
      fresh->adopt_socket(sock);
    } else if (int error = 0; fresh->bind_loopback(port_, error) == 0) {
      throw std::runtime_error("port " + std::to_string(port_) +
                               " could not be bound again: " + files::error_text(error));
    }
    server_ = std::move(fresh);
  }
  used_ = true;
  return *server_;
}

void Listener::serve(Answer answer, Refuse refuse) {
  Server& server = fresh_server();
  auto routing = std::make_shared<Routing>(std::move(answer), std::move(refuse));
  auto route = [routing](const httplib::Request& req, httplib::Response& res) {
    // The bridge answers whole bodies as they are: keep the server from
    // cutting them to a requested range or compressing them.
    auto& incoming = const_cast<httplib::Request&>(req);
    incoming.ranges.clear();
    incoming.headers.erase("Accept-Encoding");
    const Request request = request_of(req);
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(routing->one_at_a_time);
      reply = routing->answer(request);
    }
    write_reply(reply, res);
  };
  server.Get(kAnyTarget, route);
  server.Post(kAnyTarget, route);
  server.Put(kAnyTarget, route);
  server.Patch(kAnyTarget, route);
  server.Delete(kAnyTarget, route);
  server.Options(kAnyTarget, route);
  using HandlerResponse = httplib::Server::HandlerResponse;
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [routing](const httplib::Request& req, httplib::Response& res) {
        // Replies of our own already carry their content type.
        if (res.has_header("Content-Type")) return HandlerResponse::Unhandled;
        write_reply(routing->refuse(res.status, request_of(req)), res);
        return HandlerResponse::Handled;
      }));
  server.listen_after_bind();
  // A run that ends by itself failed to accept, and the library has closed
  // the socket: forget its number, which the system may hand out again.
  (void)server.take_socket();
}

bool Listener::serving() const {
  std::lock_guard lock(server_mutex_);
  return server_->is_running();
}

void Listener::stop() {
  stop_requested_ = true;
  std::lock_guard lock(server_mutex_);
  server_->stop();
}

}  // namespace bridge
