#include "bridge/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <httplib.h>

#include "platform/loopback_socket.h"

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

// Gives access to the listening socket, which the library keeps to itself.
class Listener::Server : public httplib::Server {
 public:
  socket_t listening_socket() const { return svr_sock_; }
  void close_unused() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
};

Listener::Listener(std::unique_ptr<Server> server, std::uint16_t port)
    : server_(std::move(server)), port_(port) {}

Listener::~Listener() {
  // A listener that never served still holds its socket; serving closes it.
  if (!server_->is_running()) server_->close_unused();
}

std::unique_ptr<Listener> Listener::bind(std::uint16_t port, int& error) {
  auto server = std::make_unique<Server>();
  server->set_socket_options([](socket_t sock) { platform::loopback_socket_options(sock); });
  server->set_keep_alive_max_count(1);  // "Connection: close" on every reply
  server->set_keep_alive_timeout(kIoTimeoutSeconds);
  server->set_read_timeout(kIoTimeoutSeconds);
  server->set_write_timeout(kIoTimeoutSeconds);
  server->set_payload_max_length(kMaxBodyBytes);
  server->new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };

  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = server->bind_to_any_port(kLoopback);
  } else if (server->bind_to_port(kLoopback, port)) {
    bound = port;
  }
  if (bound <= 0) {
    error = errno != 0 ? errno : EADDRNOTAVAIL;
    return nullptr;
  }
  return std::unique_ptr<Listener>(
      new Listener(std::move(server), static_cast<std::uint16_t>(bound)));
}

void Listener::serve(Answer answer, Refuse refuse) {
  std::mutex one_at_a_time;
  auto route = [&](const httplib::Request& req, httplib::Response& res) {
    // The bridge answers whole bodies as they are: keep the server from
    // cutting them to a requested range or compressing them.
    auto& incoming = const_cast<httplib::Request&>(req);
    incoming.ranges.clear();
    incoming.headers.erase("Accept-Encoding");
    const Request request = request_of(req);
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(one_at_a_time);
      reply = answer(request);
    }
    write_reply(reply, res);
  };
  server_->Get(kAnyTarget, route);
  server_->Post(kAnyTarget, route);
  server_->Put(kAnyTarget, route);
  server_->Patch(kAnyTarget, route);
  server_->Delete(kAnyTarget, route);
  server_->Options(kAnyTarget, route);
  using HandlerResponse = httplib::Server::HandlerResponse;
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [&](const httplib::Request& req, httplib::Response& res) {
        // Replies of our own already carry their content type.
        if (res.has_header("Content-Type")) return HandlerResponse::Unhandled;
        write_reply(refuse(res.status, request_of(req)), res);
        return HandlerResponse::Handled;
      }));
  server_->listen_after_bind();
}

bool Listener::serving() const {
  return server_->is_running();
}

void Listener::stop() {
  stop_requested_ = true;
  server_->stop();
}

}  // namespace bridge
