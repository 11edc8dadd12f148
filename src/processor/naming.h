#pragma once
// Clip names: every clip is named from its source and its cut times, and no
// file is ever overwritten (a taken name gets a counter).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/models.h"

namespace processor {

// The file-safe name of the batch's source: 1 to 200 bytes, never empty.
std::string source_name(const models::CaptureBatch& batch);

// The same rules applied to a raw name (a title, or a local file's stem).
std::string file_safe_name(std::string_view raw);

// "5", "1:05", "1:00:00": a time for people inside file names.
std::string filename_timestamp(std::uint64_t ms);

// "00-05", "01-00-05": the time of a cut inside a multi-cut folder.
std::string compact_timestamp(std::uint64_t ms);

// The first free path in `folder` for `name`: the name itself, else
// "stem (2).ext", "stem (3).ext", ...
std::filesystem::path available_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace processor
