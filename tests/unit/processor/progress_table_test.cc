// Batch progress from the cuts' reports.
#include <gtest/gtest.h>

#include <vector>

#include "processor/progress_table.h"

namespace {

using models::JobStage;
using Percent = std::optional<std::uint8_t>;

struct Seen {
  std::vector<std::pair<JobStage, Percent>> batch;
  std::vector<std::tuple<std::string, JobStage, Percent, std::optional<std::uint64_t>>> ranges;
};

processor::ProgressTable table_for(Seen& seen, std::size_t ranges) {
  return processor::ProgressTable(
      ranges,
      [&seen](JobStage stage, Percent percent, auto bytes, auto height) {
        EXPECT_FALSE(bytes.has_value());
        EXPECT_FALSE(height.has_value());
        seen.batch.emplace_back(stage, percent);
      },
      [&seen](const std::string& id, JobStage stage, Percent percent, auto bytes, auto) {
        seen.ranges.emplace_back(id, stage, percent, bytes);
      });
}

TEST(ProgressTableTest, FloorOfTheMeanAndEntriesNeverGoDown) {
  Seen seen;
  auto table = table_for(seen, 2);
  auto first = table.for_range("a", 0);
  auto second = table.for_range("b", 1);
  first(JobStage::Downloading, 40, 1234, 720);
  EXPECT_EQ(seen.batch.back(), (std::pair{JobStage::Downloading, Percent(20)}));
  first(JobStage::Downloading, 30, std::nullopt, std::nullopt);
  EXPECT_EQ(seen.batch.back(), (std::pair{JobStage::Downloading, Percent(20)}));
  second(JobStage::Downloading, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(seen.batch.back(), (std::pair{JobStage::Downloading, Percent(20)}));  // 41 / 2
  second(JobStage::Processing, 90, std::nullopt, std::nullopt);
  EXPECT_EQ(seen.batch.back(), (std::pair{JobStage::Processing, Percent()}));
  second(JobStage::Downloading, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(seen.batch.back(), (std::pair{JobStage::Downloading, Percent(65)}));  // (40+90)/2

  // Every report reaches the per-range callback unchanged.
  ASSERT_EQ(seen.ranges.size(), 5u);
  EXPECT_EQ(seen.ranges[0], std::make_tuple(std::string("a"), JobStage::Downloading, Percent(40),
                                            std::optional<std::uint64_t>(1234)));
}

TEST(ProgressTableTest, CompletedGoesToTheRangeOnly) {
  Seen seen;
  auto table = table_for(seen, 3);
  table.completed("c");
  EXPECT_TRUE(seen.batch.empty());
  ASSERT_EQ(seen.ranges.size(), 1u);
  EXPECT_EQ(std::get<1>(seen.ranges[0]), JobStage::Completed);
  EXPECT_EQ(std::get<2>(seen.ranges[0]), Percent(100));
}

TEST(ProgressTableTest, UnstartedRangesCountAsZero) {
  Seen seen;
  auto table = table_for(seen, 3);
  table.for_range("a", 0)(JobStage::Downloading, 100, std::nullopt, std::nullopt);
  EXPECT_EQ(seen.batch.back().second, Percent(33));
}

}  // namespace
