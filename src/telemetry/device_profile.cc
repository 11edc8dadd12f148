/*
 * Reads machine facts from files and turns them into the profile sent to the server. The host UUID
 * is normalised, then hashed behind a fixed prefix. Model and OS version are cut to short texts,
 * and the architecture comes from compile-time macros. Each reader gives null or the empty text on
 * failure, which is why device_profile itself never fails.
 */
#include "telemetry/device_profile.h"

#include <cctype>

#include "store/base/files.h"
#include "store/base/utf8.h"
#include "telemetry/build_config.h"
#include "telemetry/digest.h"

namespace telemetry {
namespace {

constexpr std::size_t kMaxFactChars = 80;

// Strips one pair of matching outer quotes, then drops each backslash and keeps the character
// after it. For example, 'a\"b' gives a"b. A lone trailing backslash is kept, because nothing
// follows it.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;  // shell-style escape
    out += value[i];
  }
  return out;
}

}  // namespace

std::string fact_value(std::string_view raw) {
  const std::string decoded = text::decode_lossy(raw);
  return text::truncate_chars(text::trim(decoded), kMaxFactChars);
}

std::optional<std::string> host_uuid(const std::filesystem::path& machine_id) {
  Result<std::string> raw = files::read_all(machine_id);
  if (!raw) return std::nullopt;
  const std::string id(text::trim(text::decode_lossy(*raw)));
  // The file must hold exactly 32 characters after trimming; an empty or dashed id gives no UUID.
  if (id.size() != 32) return std::nullopt;
  std::string uuid;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    // Dashes go before indexes 8, 12, 16 and 20. For example, "0123456789abcdef0123456789abcdef"
    // becomes "01234567-89AB-CDEF-0123-456789ABCDEF".
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
  }
  return uuid;
}

std::string os_release_version(const std::filesystem::path& os_release) {
  Result<std::string> raw = files::read_all(os_release);
  if (!raw) return "";
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read, and the first VERSION_ID= line wins.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view key = "VERSION_ID=";
    if (line.starts_with(key)) return fact_value(unquote(text::trim(line.substr(key.size()))));
  }
  return "";
}

std::string architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

DeviceProfile device_profile(const DeviceSources& sources, const std::string& app_version) {
  DeviceProfile profile;
  // With no valid UUID the hash stays unset, and to_json writes it as JSON null.
  if (std::optional<std::string> uuid = host_uuid(sources.machine_id))
    profile.device_hash = sha256_hex(device_hash_prefix() + *uuid);
  Result<std::string> model = files::read_all(sources.product_name);
  profile.device_model = model ? fact_value(*model) : "";
  profile.os_version = os_release_version(sources.os_release);
  profile.architecture = architecture();
  profile.app_version = app_version;
  return profile;
}

json::Ordered to_json(const DeviceProfile& profile) {
  json::Ordered out = json::Ordered::object();
  out["device_hash"] = profile.device_hash ? json::Ordered(*profile.device_hash) : json::Ordered();
  out["device_model"] = profile.device_model;
  out["os_version"] = profile.os_version;
  out["architecture"] = profile.architecture;
  out["app_version"] = profile.app_version;
  return out;
}

}  // namespace telemetry
