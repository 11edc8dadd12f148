/*
 * Gives bridge tests a bridge::Queue whose answers come from public fields, set before any request
 * is sent. Its calls are recorded under one mutex because the bridge may call in from its own
 * thread. Tests read the records through copying getters and use touched() to check that a refused
 * request reached no queue method.
 */
#pragma once
// A job queue that records what the bridge asks of it and answers as told.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/queue.h"

namespace bridge_test {

class FakeQueue final : public bridge::Queue {
 public:
  // What the next calls answer.
  Result<std::vector<models::JobRecord>> active_result = std::vector<models::JobRecord>{};
  std::optional<std::string> enqueue_error;
  std::optional<std::string> prepare_error;
  std::optional<std::string> show_error;
  models::ProcessingPreset active_preset{720};

  Result<std::vector<models::JobRecord>> active() override {
    std::lock_guard lock(mutex_);
    ++active_calls_;
    return active_result;
  }
  // Takes no lock and ignores the preset the batch carried: it overwrites preset with
  // active_preset and marks the origin as extension. Tests can then see which fields the bridge
  // takes from this call.
  models::CaptureBatch extension_batch(models::CaptureBatch batch) override {
    batch.preset = active_preset;
    batch.capture_origin = "extension";
    return batch;
  }
  // The batch is recorded before the error check, so a failed enqueue still appears in enqueued();
  // a success always answers id 7.
  Result<models::JobRecord> enqueue_work(models::CaptureBatch batch) override {
    std::lock_guard lock(mutex_);
    enqueued_.push_back(batch);
    if (enqueue_error) return fail(*enqueue_error);
    models::JobRecord record;
    record.id = 7;
    record.batch = std::move(batch);
    return record;
  }
  Status prepare(const models::CaptureBatch& batch) override {
    std::lock_guard lock(mutex_);
    prepared_.push_back(batch);
    if (prepare_error) return fail(*prepare_error);
    return {};
  }
  void prefetch_url(std::string url) override {
    std::lock_guard lock(mutex_);
    prefetched_.push_back(std::move(url));
  }
  Status show() override {
    std::lock_guard lock(mutex_);
    ++shows_;
    if (show_error) return fail(*show_error);
    return {};
  }

  std::vector<models::CaptureBatch> enqueued() const { return locked(enqueued_); }
  std::vector<models::CaptureBatch> prepared() const { return locked(prepared_); }
  std::vector<std::string> prefetched() const { return locked(prefetched_); }
  int shows() const { return locked(shows_); }
  int active_calls() const { return locked(active_calls_); }
  // Any call that acts or reads jobs.
  bool touched() const {
    // Each getter takes the lock on its own, so this is several separate reads rather than one
    // snapshot.
    return !enqueued().empty() || !prepared().empty() || !prefetched().empty() || shows() > 0 ||
           active_calls() > 0;
  }

 private:
  // Copies the value while holding the mutex, so a caller never reads a member in the middle of an
  // update.
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }
  mutable std::mutex mutex_;
  std::vector<models::CaptureBatch> enqueued_, prepared_;
  std::vector<std::string> prefetched_;
  int shows_ = 0;
  int active_calls_ = 0;
};

// A complete request body that the parser accepts: one video range from 0 to 1000 ms, separate
// output and no quality height.
inline constexpr const char* VALID_BATCH =
    R"({"requestId":"req-1","captureOrigin":"desktop","source":{"kind":"youtube",)"
    R"("url":"https://www.youtube.com/watch?v=abcdefghijk","title":"T"},"outputMode":"separate",)"
    R"("preset":{"qualityHeight":null},"ranges":[{"id":"c1","startMs":0,"endMs":1000,)"
    R"("mediaKind":"video"}]})";

}  // namespace bridge_test
