#pragma once
// What the processor's caller learns during a run. Every callback may be called
// from several threads at once and must not call back into the processor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/models.h"

namespace processor {

// The batch's progress: stage, percent (0-100), total bytes, video height.
using ProgressCallback =
    std::function<void(models::JobStage, std::optional<std::uint8_t>, std::optional<std::uint64_t>,
                       std::optional<std::uint16_t>)>;

// One cut's progress: range id, stage, percent, downloaded bytes, video height.
using RangeCallback =
    std::function<void(const std::string&, models::JobStage, std::optional<std::uint8_t>,
                       std::optional<std::uint64_t>, std::optional<std::uint16_t>)>;

// One YouTube acquire attempt: range id, method label, bytes transferred,
// download milliseconds, retries (0 or 1), media-link resolution milliseconds
// (summed over attempts), media links came from the cache.
using MethodCallback = std::function<void(const std::string&, const std::string&, std::uint64_t,
                                          std::uint64_t, std::uint32_t, std::uint64_t, bool)>;

// A cut's own progress function: the progress callback's four values.
using ProgressFn = ProgressCallback;

}  // namespace processor
