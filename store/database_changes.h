#pragma once
// Which job rows were written. SQLite reports every row write of the jobs
// table to the connection's hook, which notes it here, so no writer of the
// store (an operation, a recovery at start, raw SQL on a held connection) can
// leave the job list's readers with a stale copy.
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace database {

class JobChanges {
 public:
  // Row writes remembered for readers that catch up row by row.
  static constexpr std::size_t kKept = 4096;

  // Notes one row write (called under the connection's lock).
  void note(std::int64_t row_id);
  // Moves with every row write; readable without the lock.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // The ids of the rows written after `version` (under the connection's
  // lock), or none when some of those writes are no longer remembered.
  std::optional<std::vector<std::int64_t>> since(std::uint64_t version) const;

 private:
  std::atomic<std::uint64_t> version_{0};
  std::deque<std::pair<std::uint64_t, std::int64_t>> recent_;
};

// Makes the connection report every row write of the jobs table to `changes`,
// whole-table deletes included.
void watch_job_writes(sqlite3* connection, JobChanges& changes);

}  // namespace database
