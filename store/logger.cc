/*
 * Appends timestamped lines to the application log, opening and closing the file for every line
 * under one process-wide mutex. Times, byte counts and durations are formatted here for messages,
 * without the locale. write takes its file and clock from a live ScopedOverride, otherwise from
 * paths::log_file and the system clock. Every failure inside write is swallowed, so logging never
 * throws to its caller.
 */
#include "store/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "store/base/paths.h"

namespace logger {

namespace {

// Serialises every append; guards nothing else but the test override.
std::mutex& write_lock() {
  static std::mutex WRITE_LOCK;
  return WRITE_LOCK;
}

struct Override {
  std::filesystem::path file;
  std::function<LocalTime()> clock;
};
std::optional<Override> OVERRIDE;  // guarded by write_lock()

// Pads one digit to two: 7 gives "07". Values of 100 or more come back unpadded.
std::string two_digits(unsigned value) {
  std::string out = std::to_string(value);
  return out.size() < 2 ? "0" + out : out;
}

// Month names and AM/PM are written here, never taken from the locale.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Builds the digits from the least significant end. Zero needs its own case because the loop would
// otherwise produce an empty string.
std::string decimal(Milliseconds value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

// Retries after a signal interruption and continues after short writes. Any other error drops the
// rest of the line silently.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LocalTime local_time(std::chrono::system_clock::time_point when) {
  // Floors to whole seconds, so the nanosecond remainder is never negative, even before the epoch.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime out;
  out.year = static_cast<long long>(tm.tm_year) + 1900;
  out.month = static_cast<unsigned>(tm.tm_mon) + 1;
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.hour = static_cast<unsigned>(tm.tm_hour);
  out.minute = static_cast<unsigned>(tm.tm_min);
  out.second = static_cast<unsigned>(tm.tm_sec);
  out.nanosecond = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count());
  return out;
}

std::string format_timestamp(const LocalTime& time) {
  // Hours 0 and 12 both show as 12, so 0:05 is written 12.05 AM and 13:05 is written 1.05 PM.
  const unsigned hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
  std::string millis = std::to_string(time.nanosecond / 1'000'000);
  // Pads the milliseconds to three digits: 7 ms becomes "007".
  millis.insert(0, millis.size() < 3 ? 3 - millis.size() : 0, '0');
  // Maps months 1 to 12 onto indices 0 to 11, so month 1 picks "Jan" and month 12 picks "Dec".
  const std::string_view month = kMonths[(time.month + 11) % 12];
  return std::to_string(hour12) + "." + two_digits(time.minute) + "." + two_digits(time.second) +
         "." + millis + (time.hour < 12 ? " AM, " : " PM, ") + std::string(month) + " " +
         std::to_string(time.day) + ", " + std::to_string(time.year);
}

std::filesystem::path path() {
  return paths::log_file();
}

void write(std::string_view message) {
  try {
    std::lock_guard lock(write_lock());
    const std::filesystem::path file = OVERRIDE ? OVERRIDE->file : path();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return;
    const LocalTime now =
        OVERRIDE ? OVERRIDE->clock() : local_time(std::chrono::system_clock::now());
    std::string line = "[" + format_timestamp(now) + "] ";
    line.append(message);
    line.push_back('\n');
    // O_APPEND places each write at the current end of the file. The 0666 mode is reduced by the
    // process umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  } catch (...) {
    // Logging never fails its caller.
  }
}

// Below 1024 the count is exact bytes. Above that it is divided by 1024 until it is under 1024 or
// reaches TB; for example, 1536 gives "1.5 KB", and sizes past the TB range stay in TB.
std::string bytes(std::uint64_t count) {
  if (count < 1024) return std::to_string(count) + " B";
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double quotient = static_cast<double>(count) / 1024.0;
  std::size_t unit = 0;
  while (quotient >= 1024.0 && unit + 1 < kUnits.size()) {
    quotient /= 1024.0;
    ++unit;
  }
  // to_chars rounds the exact binary value (ties to even) and ignores the locale.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), quotient,
                                    std::chars_format::fixed, 1);
  return std::string(buffer.data(), result.ptr) + " " + std::string(kUnits[unit]);
}

// Hours get at least two digits and have no upper limit. For example, 3,725,000 ms gives
// "01:02:05".
std::string elapsed(Milliseconds milliseconds) {
  std::string hours = decimal(milliseconds / 3'600'000);
  if (hours.size() < 2) hours.insert(0, 1, '0');
  const auto minutes = static_cast<unsigned>((milliseconds / 60'000) % 60);
  const auto seconds = static_cast<unsigned>((milliseconds / 1000) % 60);
  return hours + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

// Swaps the target under the same lock as write, so no write sees a half-set override. Destruction
// clears it, which returns write to the log file and the system clock.
ScopedOverride::ScopedOverride(std::filesystem::path file, std::function<LocalTime()> clock) {
  std::lock_guard lock(write_lock());
  OVERRIDE = Override{std::move(file), std::move(clock)};
}

ScopedOverride::~ScopedOverride() {
  std::lock_guard lock(write_lock());
  OVERRIDE.reset();
}

}  // namespace logger
