#pragma once
// A loopback service that accepts every connection and never answers: a
// product API, analytics service or thumbnail host that has stopped
// responding. It counts the connections open at once, so a test can tell
// whether callers wait on it side by side or one after another.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SilentListener {
 public:
  SilentListener();
  // Closes every connection (their callers fail at once), then stops.
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // "https://127.0.0.1:<port>"
  std::string origin() const;

  // Waits until `count` connections are open at the same time; false when
  // that has not happened within `limit` (a bound on failure, not a pace).
  bool wait_until_open(std::size_t count,
                       std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Waits until `count` connections have been accepted since the start.
  bool wait_until_accepted(std::size_t count,
                           std::chrono::seconds limit = std::chrono::seconds(60)) const;
  std::size_t accepted() const;
  // The most connections that were open at the same time.
  std::size_t peak_open() const;
  // Closes the connections open now; later ones are held silent again.
  void drop_connections();

 private:
  void serve();
  void close_open_locked();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> open_;
  std::size_t accepted_ = 0;
  std::size_t peak_ = 0;
  bool drop_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace test_support
