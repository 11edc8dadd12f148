#pragma once
// The batch's progress from its cuts' reports: every cut keeps the best percent
// it reported, and the batch shows the floor of their mean.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "processor/callbacks.h"

namespace processor {

class ProgressTable {
 public:
  ProgressTable(std::size_t ranges, ProgressCallback progress, RangeCallback range_progress);

  // The progress function of one cut: passes every report to the per-range
  // callback, raises the cut's entry, and reports the aggregate to the batch
  // (without a percent while a clip is being processed).
  ProgressFn for_range(const std::string& id, std::size_t index);

  // A finished cut: reported to the per-range callback only.
  void completed(const std::string& id) const;

 private:
  void report(const std::string& id, std::size_t index, models::JobStage stage,
              std::optional<std::uint8_t> percent, std::optional<std::uint64_t> bytes,
              std::optional<std::uint16_t> height);

  std::mutex mutex_;
  std::vector<std::uint8_t> entries_;
  ProgressCallback progress_;
  RangeCallback range_;
};

}  // namespace processor
