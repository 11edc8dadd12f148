/*
 * Turns each cut's progress reports into a batch progress figure. Each cut gets a function from
 * `for_range` that forwards every report to the per-range callback, keeps the cut's highest
 * percent, and reports the floor of the mean of all cuts to the batch.
 */
#include "processor/progress_table.h"

namespace processor {

ProgressTable::ProgressTable(std::size_t ranges, ProgressCallback progress,
                             RangeCallback range_progress)
    : entries_(ranges, 0), progress_(std::move(progress)), range_(std::move(range_progress)) {}

ProgressFn ProgressTable::for_range(const std::string& id, std::size_t index) {
  return
      [this, id, index](models::JobStage stage, std::optional<std::uint8_t> percent,
                        std::optional<std::uint64_t> bytes, std::optional<std::uint16_t> height) {
        report(id, index, stage, percent, bytes, height);
      };
}

void ProgressTable::completed(const std::string& id) const {
  if (range_) range_(id, models::JobStage::Completed, 100, std::nullopt, std::nullopt);
}

void ProgressTable::report(const std::string& id, std::size_t index, models::JobStage stage,
                           std::optional<std::uint8_t> percent, std::optional<std::uint64_t> bytes,
                           std::optional<std::uint16_t> height) {
  if (range_) range_(id, stage, percent, bytes, height);
  // Held during the batch report too, so batch reports are serialised.
  std::lock_guard lock(mutex_);
  // A cut's entry only rises: a report with no percent, or with a lower one, leaves it as it was.
  if (percent && *percent > entries_[index]) entries_[index] = *percent;
  std::uint64_t sum = 0;
  for (auto entry : entries_) sum += entry;
  // Floor of the mean: for two cuts at 50 and 75, the sum is 125 and 125*100/200 gives 62.
  const auto aggregate = static_cast<std::uint8_t>(sum * 100 / (entries_.size() * 100));
  if (!progress_) return;
  // Processing reports reach the batch with no percent; every other stage carries the aggregate.
  progress_(
      stage,
      stage == models::JobStage::Processing ? std::nullopt : std::optional<std::uint8_t>(aggregate),
      std::nullopt, std::nullopt);
}

}  // namespace processor
