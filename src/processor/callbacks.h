#pragma once
// What the processor's caller learns during a run. Every callback may be called
// from several threads at once and must not call back into the processor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The label of an acquire attempt on which the fast path was unavailable: a
// tag no method name starts with, then the failure's sentence. These two are
// the tag's only writer and reader.
inline constexpr std::string_view kFastPathUnavailableTag = "FAST-PATH-UNAVAILABLE:";

inline std::string fast_path_unavailable_label(std::string_view sentence) {
  return std::string(kFastPathUnavailableTag) + std::string(sentence);
}

// The failure's sentence of such a label; none for a method that ran.
inline std::optional<std::string_view> fast_path_unavailable_reason(std::string_view label) {
  if (!label.starts_with(kFastPathUnavailableTag)) return std::nullopt;
  return label.substr(kFastPathUnavailableTag.size());
}

// A cut's own progress function: the progress callback's four values.
using ProgressFn = ProgressCallback;

}  // namespace processor
