#pragma once
// A full disk or an exhausted quota, however a write learns of it: from the
// system's error number or from a tool's error output. One rule to tell it and
// one sentence that says it.
#include <filesystem>
#include <string>
#include <string_view>

namespace disk_space {

// ENOSPC or EDQUOT.
bool is_out_of_space(int errnum);

// True when a tool's error output (or a system error text) names a full disk
// or an exhausted quota, in any letter case.
bool says_out_of_space(std::string_view text);

// "Not enough disk space in {folder}. Free some space, then retry."
std::string not_enough_space(const std::filesystem::path& folder);

}  // namespace disk_space
