#pragma once
// Installing an update package: a .tar.gz of the bundle folder (the
// executable, its tools and the marker ".mivra-bundle") unpacked beside the
// running bundle and swapped into its place in one step.
#include <filesystem>
#include <string_view>

#include "store/base/result.h"

namespace updater {

inline constexpr std::string_view kBundleMarker = ".mivra-bundle";
inline constexpr std::string_view kStagingPrefix = ".mivra-update-";

// Removes staging folders an interrupted run left beside `bundle`.
void remove_stale_staging(const std::filesystem::path& bundle);

// A fresh staging folder (0700) beside `bundle`, on the same file system.
Result<std::filesystem::path> make_staging(const std::filesystem::path& bundle);

// Unpacks the package read from `fd` into `into` (created here). Only regular
// files and folders with plain relative names are taken; links, devices,
// set-id bits, ".." and absolute names refuse the whole package, and so does
// a package without the marker at its top.
Status extract_bundle(int fd, const std::filesystem::path& into);

// Puts `fresh` where `bundle` is and deletes the old tree. Either the new
// tree is in place or the old one still is.
Status swap_bundle(const std::filesystem::path& fresh, const std::filesystem::path& bundle);

}  // namespace updater
