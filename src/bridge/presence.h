#pragma once
// Whether the browser extension is there: the bridge notes each sign of life
// (a GET of /health or /jobs), the window asks. Any thread.
#include <atomic>
#include <cstdint>

namespace bridge {

// Milliseconds since the Unix epoch; 0 when the clock is before it.
std::uint64_t now_ms();
// Less than 6000 ms between the last sign of life and `now`.
bool connected_at(std::uint64_t last_seen_ms, std::uint64_t now);

class Presence {
 public:
  void mark_seen(std::uint64_t at_ms);
  // The last sign of life in ms since the epoch; 0 for none yet.
  std::uint64_t last_seen() const;
  // True while the extension was last heard from less than 6000 ms ago.
  bool connected() const;

 private:
  std::atomic<std::uint64_t> last_seen_ms_{0};
};

}  // namespace bridge
