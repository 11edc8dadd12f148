#pragma once
// How many times and how long to wait before trying a job again after a
// network failure.
#include <cstdint>
#include <string>
#include <string_view>

namespace jobs {

// Automatic retries per job while the process runs; the next network failure fails the job.
inline constexpr std::uint32_t kRetryLimit = 5;

// True when the text (ASCII letters folded to lower case) names a passing
// network fault: time-outs, refused or reset connections, failed name
// look-ups, HTTP 429 or 5xx gateway errors. Only the outcome's failure code,
// which labels a failure by its sentence's words, reads this; whether a job is
// retried is the error's kind (`ProcessError::network_fault`).
bool retryable_network_error(std::string_view text);

// Seconds to wait after the n-th network failure of a job (n from 1):
// 10, 20, 40, 60, 60, ...
std::uint64_t retry_delay_seconds(std::uint32_t failure_number);

// Lower-cases A to Z only; every other byte stays.
std::string ascii_lower(std::string_view text);

}  // namespace jobs
