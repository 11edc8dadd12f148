#pragma once
// The self-updater as the interface drives it: look for a newer release, fetch
// its signed package, install it over the running bundle.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "store/base/result.h"

namespace platform {

struct UpdateRelease {
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;      // release notes
  std::string raw_json;  // the manifest as served
  std::string url;       // the package
  std::string signature;
};

// A downloaded, verified package; dropping the last handle removes its file.
class UpdatePackage {
 public:
  virtual ~UpdatePackage() = default;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Blocking. None when no newer release is offered for this platform.
  virtual Result<std::optional<UpdateRelease>> check(std::chrono::milliseconds timeout) = 0;
  // Blocking.
  virtual Result<std::shared_ptr<UpdatePackage>> download(const UpdateRelease& release) = 0;
  // Blocking. Replaces the bundle or leaves it untouched.
  virtual Status install(const UpdateRelease& release, UpdatePackage& package) = 0;
};

}  // namespace platform
