/*
 * Keeps the time of the extension's last sign of life in one relaxed atomic, which any thread may
 * read or write. Presence is judged by the age of that time against a 6000 ms window on the system
 * clock.
 */
#include "bridge/presence.h"

#include <chrono>

namespace bridge {
namespace {

constexpr std::uint64_t kPresenceWindowMs = 6000;

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool connected_at(std::uint64_t last_seen_ms, std::uint64_t now) {
  // A last sign stamped after `now`, as when the clock steps back, counts as age 0 and so as
  // connected, instead of wrapping around.
  const std::uint64_t age = now > last_seen_ms ? now - last_seen_ms : 0;
  return age < kPresenceWindowMs;
}

void Presence::mark_seen(std::uint64_t at_ms) {
  last_seen_ms_.store(at_ms, std::memory_order_relaxed);
}

std::uint64_t Presence::last_seen() const {
  return last_seen_ms_.load(std::memory_order_relaxed);
}

bool Presence::connected() const {
  return connected_at(last_seen(), now_ms());
}

}  // namespace bridge
