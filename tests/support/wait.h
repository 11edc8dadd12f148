#pragma once
// Waiting on a condition that another thread or process brings about.
#include <chrono>
#include <thread>

namespace test_support {

// Checks `condition` until it holds or `limit` passes; answers its last value.
// The limit is a generous bound for a loaded machine, never a measurement.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace test_support
