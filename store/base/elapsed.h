#pragma once
// Whole milliseconds on the steady clock, for timings that are logged or
// reported.
#include <chrono>
#include <cstdint>

namespace elapsed {

using SteadyTime = std::chrono::steady_clock::time_point;

// From `start` to `now`; 0 when `now` is not later.
inline std::uint64_t millis_between(SteadyTime start, SteadyTime now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// From `start` until now.
inline std::uint64_t millis_since(SteadyTime start) {
  return millis_between(start, std::chrono::steady_clock::now());
}

}  // namespace elapsed
