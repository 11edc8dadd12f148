/*
 * Raw-socket HTTP helpers for bridge tests: request builds the exact request text, send_raw writes
 * it over loopback and reads until the peer closes, and parse_answer splits the reply into status,
 * headers in arrival order and body. RunningBridge binds a bridge to a port the system picks,
 * serves it on its own thread with a Presence the test can reach, and stops and joins when
 * destroyed.
 */
#pragma once
// A plain socket client for the bridge tests: sends the exact bytes given and
// reads the whole answer, so header order and duplicates stay visible.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/bridge.h"

namespace bridge_test {

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names case-insensitively and returns the first match, so a repeated header yields
  // only its first value; every copy stays in headers.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
        }
      }
      if (same) return value;
    }
    return std::nullopt;
  }
};

inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  // A 10-second receive timeout keeps a silent server from hanging the read loop in send_raw.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return fd;
}

// Sends `raw` and reads until the server closes the connection.
inline std::string send_raw(std::uint16_t port, std::string_view raw) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < raw.size()) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    // A failed or zero-byte send stops sending early; the answer is still read afterwards.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    // Reading ends on close, error or the receive timeout, and keeps whatever arrived before that.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

inline Answer parse_answer(const std::string& raw) {
  Answer answer;
  const std::size_t head_end = raw.find("\r\n\r\n");
  // Returns status 0 with no headers or body when no blank line ends the head.
  if (head_end == std::string::npos || raw.size() < 12) return answer;
  // The status is the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 404 Not Found" gives 404.
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    const std::size_t next = raw.find("\r\n", line);
    const std::string text = raw.substr(line, next - line);
    const std::size_t colon = text.find(':');
    std::string value = text.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(text.substr(0, colon), value);
    line = next + 2;
  }
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// One request with the given extra header lines ("Name: value\r\n" each).
inline Answer request(std::uint16_t port, std::string_view method, std::string_view target,
                      std::string_view header_lines, std::string_view body = {},
                      std::optional<std::string> host = std::nullopt) {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  raw += "Host: " + (host ? *host : "127.0.0.1:" + std::to_string(port)) + "\r\n";
  raw += header_lines;
  // POST always gets a Content-Length, even 0, and so does any non-empty body; it comes after
  // header_lines, so a caller's own Content-Length line shows up twice.
  if (!body.empty() || method == "POST") {
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "\r\n";
  raw += body;
  return parse_answer(send_raw(port, raw));
}

// A bridge listening on a free port and answering with `queue` until the
// object goes away.
class RunningBridge {
 public:
  // The constructor yields until the listener reports serving, so the port is ready for requests
  // when it returns.
  explicit RunningBridge(bridge::Queue& queue) {
    // Binding port 0 lets the system pick a free port; if binding fails, no thread starts and ok()
    // is false.
    auto bound = bridge::bind(0);
    if (bound) listener_ = std::move(*bound);
    if (!listener_) return;
    // The thread holds this and queue by reference, so the queue must outlive the RunningBridge.
    thread_ = std::thread([this, &queue] { bridge::serve(*listener_, queue, presence_); });
    while (!listener_->serving()) std::this_thread::yield();
  }
  ~RunningBridge() {
    if (!listener_) return;
    // The listener is stopped before the serving thread is joined.
    listener_->stop();
    thread_.join();
  }
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;

  bool ok() const { return listener_ != nullptr; }
  std::uint16_t port() const { return listener_->port(); }
  bridge::Presence& presence() { return presence_; }

 private:
  bridge::Presence presence_;
  std::unique_ptr<bridge::Listener> listener_;
  std::thread thread_;
};

}  // namespace bridge_test
