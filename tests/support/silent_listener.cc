/*
 * Runs a loopback TCP listener whose single thread polls a wake pipe, the listening socket and
 * every accepted connection. Input is read and discarded and nothing is ever written, so callers
 * hang until their own timeouts. Connections whose peers closed are dropped, while accepted_ and
 * peak_ are counted under mutex_ and announced through changed_. The destructor and
 * drop_connections() set a flag, then write a byte to the pipe to break the poll.
 */
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace test_support {

SilentListener::SilentListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind picks a free port that getsockname then reads back into address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot start the silent listener");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentListener::~SilentListener() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  (void)::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string SilentListener::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

bool SilentListener::wait_until_open(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return peak_ >= count; });
}

bool SilentListener::wait_until_accepted(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}

std::size_t SilentListener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t SilentListener::peak_open() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void SilentListener::drop_connections() {
  {
    std::lock_guard lock(mutex_);
    drop_ = true;
  }
  (void)::write(wake_[1], "x", 1);
  // Blocks until serve() has closed the connections and cleared drop_.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !drop_; });
}

void SilentListener::close_open_locked() {
  for (int fd : open_) ::close(fd);
  open_.clear();
}

void SilentListener::serve() {
  try {
    for (;;) {
      // Slots 0 and 1 are fixed; connection descriptors start at index 2.
      std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          close_open_locked();
          return;
        }
        if (drop_) {
          close_open_locked();
          drop_ = false;
          changed_.notify_all();
        }
        for (int fd : open_) watched.push_back({fd, POLLIN, 0});
      }
      // An interrupted or failed poll just starts a new pass.
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      char sink[4096];
      if (watched[0].revents) {
        // The pipe is non-blocking, so every queued wake byte is drained without stalling.
        while (::read(wake_[0], sink, sizeof sink) > 0) {
        }
      }
      std::lock_guard lock(mutex_);
      // Whatever a caller sends is read and ignored; a caller that gave up is closed.
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (!watched[i].revents) continue;
        const ssize_t got = ::recv(watched[i].fd, sink, sizeof sink, MSG_DONTWAIT);
        // Data or EAGAIN keeps the connection; 0 (peer closed) or any other error closes it.
        if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
        ::close(watched[i].fd);
        std::erase(open_, watched[i].fd);
      }
      // Accepted after the closes, so a caller that gave up and one that
      // came next never count as open at once.
      if (watched[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          open_.push_back(client);
          ++accepted_;
          // Two open, one closes and a new one arrives in the same pass: open_ stays at 2, so
          // peak_ does not rise to 3.
          peak_ = std::max(peak_, open_.size());
        }
      }
      changed_.notify_all();
    }
  } catch (...) {
    // A test fixture that fails leaves its callers to their own time-outs.
  }
}

}  // namespace test_support
