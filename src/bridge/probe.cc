/*
 * Decides whether whatever holds a loopback port is another Mivra. It opens a non-blocking TCP
 * socket and connects within kProbeTimeout, then makes the socket blocking with that timeout on
 * each read and write. It sends one GET /health and reads at most 2048 bytes until the peer
 * closes. It accepts only a valid UTF-8 reply whose JSON body has `ok` true and `data.product`
 * equal to "Mivra"; any failing step answers false.
 */
#include "bridge/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "store/base/json.h"
#include "store/base/utf8.h"

namespace bridge {
namespace {

constexpr std::size_t kAnswerMaxBytes = 2048;
constexpr std::string_view kHealthRequest =
    "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

class Socket {
 public:
  // Non-blocking so that the connect can be bounded by poll; close-on-exec keeps the descriptor
  // out of spawned programs. A failed socket call leaves fd_ at -1, which the destructor skips and
  // mivra_answers checks.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_within(const Socket& sock, std::uint16_t port, int timeout_ms) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return true;
  }
  // EINPROGRESS means the handshake is under way; any other error, such as a refused connection
  // when nothing listens, is a plain no.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{sock.fd(), POLLOUT, 0};
  int ready;
  do {
    // A signal restarts the wait with the full timeout again.
    ready = ::poll(&waiting, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // 0 is a timeout. Writability alone does not mean the connect succeeded, so SO_ERROR reports how
  // it ended.
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof(error);
  return ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool make_blocking_with_timeouts(const Socket& sock, std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(sock.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(sock.fd(), F_SETFL, flags & ~O_NONBLOCK) < 0) return false;
  timeval limit{};
  // For 300 ms this gives tv_sec 0 and tv_usec 300000.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0 &&
         ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
}

bool send_all(const Socket& sock, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a peer that closed early return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(sock.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to the end of the stream, stopping after kAnswerMaxBytes. A time-out
// or error counts as no answer.
bool receive_answer(const Socket& sock, std::string& answer) {
  char buffer[kAnswerMaxBytes];
  while (answer.size() < kAnswerMaxBytes) {
    // Asks only for the room left, so `answer` never grows past kAnswerMaxBytes. A full buffer
    // ends the loop before end of stream, and the partial text is still judged.
    const ssize_t n = ::recv(sock.fd(), buffer, kAnswerMaxBytes - answer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // 0 is the peer closing, which the request's "Connection: close" asks for after the reply.
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool is_mivra_health(std::string_view answer) {
  if (!text::is_valid_utf8(answer)) return false;
  // The body starts 4 bytes after the first blank line, past the status line and headers; no blank
  // line means no answer.
  const std::size_t end_of_head = answer.find("\r\n\r\n");
  if (end_of_head == std::string_view::npos) return false;
  auto document = json::parse(answer.substr(end_of_head + 4));
  if (!document) return false;
  const json::Node* ok = document->find("ok");
  const json::Node* data = document->find("data");
  if (!ok || ok->kind != json::Node::Kind::Bool || !ok->boolean || !data) return false;
  const json::Node* product = data->find("product");
  return product && product->is_string() && product->text == "Mivra";
}

}  // namespace

bool mivra_answers(std::uint16_t port) {
  Socket sock;
  if (sock.fd() < 0) return false;
  if (!connect_within(sock, port, static_cast<int>(kProbeTimeout.count()))) return false;
  if (!make_blocking_with_timeouts(sock, kProbeTimeout)) return false;
  if (!send_all(sock, kHealthRequest)) return false;
  std::string answer;
  if (!receive_answer(sock, answer)) return false;
  return is_mivra_health(answer);
}

}  // namespace bridge
