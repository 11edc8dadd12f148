#pragma once
// The description of this machine sent with every installation request.
// Linux stand-ins: the host UUID comes from /etc/machine-id, the model from
// the DMI product name and the OS version from /etc/os-release.
#include <filesystem>
#include <optional>
#include <string>

#include "store/base/json.h"

namespace telemetry {

// Where the machine facts are read; tests point these at their own files.
struct DeviceSources {
  std::filesystem::path machine_id = "/etc/machine-id";
  std::filesystem::path product_name = "/sys/class/dmi/id/product_name";
  std::filesystem::path os_release = "/etc/os-release";
};

struct DeviceProfile {
  std::optional<std::string> device_hash;  // null when the host UUID cannot be read
  std::string device_model;
  std::string os_version;
  std::string architecture;
  std::string app_version;
};

// Never fails: unreadable facts give null or the empty text.
DeviceProfile device_profile(const DeviceSources& sources, const std::string& app_version);

// Keys in the order the server expects, compact.
json::Ordered to_json(const DeviceProfile& profile);

// The machine id as 36 upper-case hex digits grouped 8-4-4-4-12, or nothing
// when the file is missing or does not hold 32 hexadecimal digits.
std::optional<std::string> host_uuid(const std::filesystem::path& machine_id);

// A short machine fact: the text read as UTF-8 (invalid sequences replaced),
// trimmed, cut to 80 characters; the empty text when it cannot be read.
std::string fact_value(std::string_view raw);

// VERSION_ID of an os-release file, unquoted; empty when absent or unreadable.
std::string os_release_version(const std::filesystem::path& os_release);

// The processor architecture this build runs on ("x86_64", "aarch64", ...).
std::string architecture();

}  // namespace telemetry
