#pragma once
// The HTTP layer of the fast path: bounded Range requests to the media servers.
// One client serves every thread of one download attempt.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "processor/error.h"

namespace processor::fast {

inline constexpr std::uint64_t kMediaRangeCap = 8'000'000;

struct MediaClientOptions {
  std::chrono::milliseconds timeout{20'000};  // per request
};

class MediaClient {
 public:
  struct Shared;
  explicit MediaClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Shared& shared() const { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

ProcessResult<MediaClient> media_client(const MediaClientOptions& options = {});

// Bytes `start` to `end` (inclusive) of the stream link, exactly that many, or
// the failure. Retries passing failures itself; observes the thread's current
// Cancellation before sending and after the body was read.
ProcessResult<std::vector<std::uint8_t>> fetch(const MediaClient& client, const std::string& link,
                                               std::uint64_t start, std::uint64_t end,
                                               const std::optional<std::string>& user_agent);

}  // namespace processor::fast
