/*
 * Checks the logger's text helpers and its file writer. Timestamp, byte-size and elapsed-time
 * formatting are driven by case tables, and local_time is run under fixed time zones. A fixture
 * sends both the log file and the clock through logger::ScopedOverride, so written lines can be
 * compared exactly.
 */
#include "store/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/base/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using logger::LocalTime;

// Day, month and year default to March 4, 2026, so most cases vary only the clock fields.
LocalTime at(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos, unsigned day = 4,
             unsigned month = 3, long long year = 2026) {
  return LocalTime{year, month, day, hour, minute, second, nanos};
}

TEST(LoggerTimestamp, Table) {
  struct Case {
    LocalTime time;
    const char* text;
  };
  // Hours use a 12-hour clock with no leading zero, so hour 0 prints as 12 AM and hour 12 as 12
  // PM. Nanoseconds are cut, not rounded, to milliseconds: 9,999,999 gives 009 and 999,999,999
  // gives 999. Years print at any width.
  const Case cases[] = {
      {at(21, 5, 7, 42'000'000), "9.05.07.042 PM, Mar 4, 2026"},
      {at(0, 5, 7, 9'999'999), "12.05.07.009 AM, Mar 4, 2026"},
      {at(12, 0, 0, 0), "12.00.00.000 PM, Mar 4, 2026"},
      {at(13, 30, 0, 500'000'000), "1.30.00.500 PM, Mar 4, 2026"},
      {at(11, 59, 59, 999'999'999), "11.59.59.999 AM, Mar 4, 2026"},
      {at(23, 59, 59, 1'000'000'000), "11.59.59.1000 PM, Mar 4, 2026"},  // leap second
      {at(8, 0, 0, 0, 31, 12, 12345), "8.00.00.000 AM, Dec 31, 12345"},
      {at(8, 0, 0, 0, 1, 1, 987), "8.00.00.000 AM, Jan 1, 987"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::format_timestamp(c.time), c.text);
}

TEST(LoggerLocalTime, SplitsFractionAndUsesLocalZone) {
  using namespace std::chrono;
  const auto when = time_point_cast<system_clock::duration>(sys_days{year{2026} / 3 / 4} +
                                                            hours{21} + minutes{5} + seconds{7} +
                                                            milliseconds{42} + nanoseconds{700});
  {
    test_support::ScopedEnv tz("TZ", "UTC");
    // tzset must follow each TZ change so local_time sees the new zone; the last call reloads the
    // zone once the scoped variable is restored.
    tzset();
    const LocalTime t = logger::local_time(when);
    EXPECT_EQ(logger::format_timestamp(t), "9.05.07.042 PM, Mar 4, 2026");
    // The stamp shows only milliseconds, but nanosecond keeps the full 42 ms plus 700 ns.
    EXPECT_EQ(t.nanosecond, 42'000'700u);
  }
  {
    test_support::ScopedEnv tz("TZ", "UTC-02");  // two hours east
    tzset();
    // 21:05 plus two hours is 23:05, printed as 11.05 PM.
    EXPECT_EQ(logger::format_timestamp(logger::local_time(when)), "11.05.07.042 PM, Mar 4, 2026");
  }
  tzset();
}

TEST(LoggerBytes, Table) {
  struct Case {
    std::uint64_t count;
    const char* text;
  };
  // The unit is picked before rounding, so 1,048,575 bytes stays in KB and prints 1024.0 KB.
  // 1792/1024 is 1.75, a tie that rounds to the even 1.8. TB is the top unit, so UINT64_MAX prints
  // as 16777216.0 TB.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // exact tie, to the even digit
      {1792, "1.8 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1.0 TB"},
      {1ULL << 60, "1048576.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::bytes(c.count), c.text) << c.count;
}

TEST(LoggerElapsed, Table) {
  struct Case {
    logger::Milliseconds ms;
    const char* text;
  };
  // Sub-second parts are dropped, so 999 ms prints 00:00:00. Hours have no cap: 360,000,000 ms is
  // 100 hours, and the last case expects UINT64_MAX hours printed in full.
  const Case cases[] = {
      {0, "00:00:00"},
      {999, "00:00:00"},
      {59'999, "00:00:59"},
      {60'000, "00:01:00"},
      {3'599'999, "00:59:59"},
      {3'600'000, "01:00:00"},
      {360'000'000, "100:00:00"},
      {static_cast<logger::Milliseconds>(UINT64_MAX) * 3'600'000, "18446744073709551615:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::elapsed(c.ms), c.text);
}

// Members start in declaration order, so dir_ must come before file_, and file_ before override_.
// The lambda reads now_ on each write, so assigning now_ sets the next line's stamp.
class LoggerFile : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::filesystem::path file_ = dir_ / "logs/Mivra/mivra.log";
  LocalTime now_ = at(21, 5, 7, 42'000'000);
  logger::ScopedOverride override_{file_, [this] { return now_; }};
};

TEST_F(LoggerFile, AppendsLinesAndRecreatesTheFolder) {
  logger::write("Job 1: submitted");
  now_ = at(9, 0, 0, 1'000'000, 5);
  // The embedded newline is written as is, and only the first line of the message gets the stamp.
  logger::write(std::string("two\nlines"));
  EXPECT_EQ(test_support::read_file(file_),
            "[9.05.07.042 PM, Mar 4, 2026] Job 1: submitted\n"
            "[9.00.00.001 AM, Mar 5, 2026] two\nlines\n");

  // With the folder tree gone, the next write has to recreate the nested folders and start a fresh
  // file.
  std::filesystem::remove_all(dir_ / "logs");
  logger::write("after");
  EXPECT_EQ(test_support::read_file(file_), "[9.00.00.001 AM, Mar 5, 2026] after\n");
}

TEST_F(LoggerFile, UncreatableFolderIsIgnored) {
  // A regular file named logs blocks creating the folder; write must return quietly and leave that
  // file unchanged.
  test_support::write_file(dir_ / "logs", "a file where the folder should be");
  logger::write("lost");
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(test_support::read_file(dir_ / "logs"), "a file where the folder should be");
}

TEST_F(LoggerFile, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) logger::write("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();

  // 8 threads times 200 lines is 1,600 lines. Each line must hold the "] t" marker and end in a
  // space plus the 300-character payload, so a split or merged write fails the count or the suffix
  // check.
  std::istringstream in(test_support::read_file(file_));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    const auto space = line.find("] t");
    ASSERT_NE(space, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - payload.size() - 1), " " + payload);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggerPath, FollowsTheStateFolder) {
  test_support::ScopedHome home;
  EXPECT_EQ(logger::path(), paths::log_file());
  EXPECT_EQ(logger::path().filename(), "mivra.log");
  EXPECT_EQ(logger::path().parent_path().filename(), "Mivra");
  logger::write("hello");
  const std::string text = test_support::read_file(logger::path());
  EXPECT_EQ(text.front(), '[');
  // The 8 characters compared are "] hello\n", the end of the one line written.
  EXPECT_EQ(text.substr(text.size() - 8), "] hello\n");
}

}  // namespace
