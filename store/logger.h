#pragma once
// The one human-readable log of the application: every module appends one
// line per event. Logging never fails its caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace logger {

// A local date and time, the time zone's offset already applied.
struct LocalTime {
  long long year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;  // may reach 1e9 or more during a leap second
};

// Converts with the local time zone.
LocalTime local_time(std::chrono::system_clock::time_point when);

// "9.05.07.042 PM, Mar 4, 2026", the same in every locale.
std::string format_timestamp(const LocalTime& time);

// The log file, computed afresh for every line.
std::filesystem::path path();

// Appends "[time stamp] message\n" with a single write; errors are dropped.
void write(std::string_view message);

// Sizes for people: "512 B", "1.5 KB", ... "1048576.0 TB".
std::string bytes(std::uint64_t count);

__extension__ using Milliseconds = unsigned __int128;
// "HH:MM:SS", hours growing past two digits when needed.
std::string elapsed(Milliseconds milliseconds);

// Replaces the log file and the clock while it lives (tests).
class ScopedOverride {
 public:
  ScopedOverride(std::filesystem::path file, std::function<LocalTime()> clock);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;
};

}  // namespace logger
