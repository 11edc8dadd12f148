#pragma once
// The self-updater behind the page's "updater" service.
//
// Manifest: GET {api}/api/releases/update/ over https, no redirect, at most
// 64 KiB. 204: no update. 200: {"version", "notes", "pub_date",
// "platforms": {"linux-x86_64": {"url", "signature"}}}; an update is offered
// when `version` is a semantic version above the running one and this
// platform is listed. `signature` is the base64 of a minisign signature file
// whose trusted comment is exactly "Mivra {version} {platform}"; `url` is an
// https address of the package (a .tar.gz of the bundle folder, see bundle.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/updater.h"

namespace net {
class Halt;
}

namespace updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Settings {
  std::string manifest_url;
  std::string pubkey;  // base64 of the minisign public key file
  std::string current_version;
  std::string platform = std::string(kPlatform);
  std::filesystem::path bundle;    // the folder holding the executable
  std::filesystem::path extra_ca;  // PEM trusted besides the system's; empty: none
  std::chrono::seconds stall{30};  // a download with no byte for this long fails
  std::uint64_t max_package = 1ull << 30;
  // Ends a check or download in flight once halted (the application quits).
  std::shared_ptr<const net::Halt> halt;
};

// The release a manifest offers, or none; the failure text when it does not read.
Result<std::optional<platform::UpdateRelease>> read_manifest(std::string_view body,
                                                             const Settings& settings);

std::shared_ptr<platform::Updater> make_self_updater(Settings settings);

}  // namespace updater
