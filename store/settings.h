#pragma once
// settings.json: user settings and the installation's identity, shared by the
// back end and the interface through the application's one SettingsFile.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/base/json.h"
#include "store/base/result.h"
#include "store/models.h"

namespace settings {

inline constexpr std::string_view kOutputFolder = "outputFolder";
inline constexpr std::string_view kCookieBrowser = "cookieBrowser";
inline constexpr std::string_view kBraveCookies = "braveCookies";  // older versions
inline constexpr std::string_view kActivePreset = "activePreset";
inline constexpr std::string_view kBackground = "background";
inline constexpr std::string_view kDesktopSetupComplete = "desktopSetupComplete";
inline constexpr std::string_view kDesktopSetupVersion = "desktopSetupVersion";
inline constexpr std::string_view kNotifications = "notifications";
inline constexpr std::string_view kInstallationToken = "installationToken";
inline constexpr std::string_view kInstallationId = "installationId";
inline constexpr std::string_view kApiToken = "apiToken";                          // obsolete
inline constexpr std::string_view kDeviceProfileVersion = "deviceProfileVersion";  // obsolete

class SettingsStore {
 public:
  // Loads `file` into a store of its own. A missing file reads as empty, and
  // so does one that is not a JSON object; such a file is left untouched until
  // a key is set or removed. Fails only when the file exists but cannot be
  // read. The application shares one store per file through SettingsFile, so
  // the back end and the interface never overwrite each other's keys with
  // stale copies.
  static Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& file);

  std::optional<json::Value> get(std::string_view key) const;
  void set(std::string_view key, json::Value value);
  void remove(std::string_view key);
  // A copy of every key and value, in the file's order.
  json::Ordered entries() const;
  // Reads the file again, dropping changes not saved; the same rules as open.
  Status reload();
  // Writes the file durably with mode 0600 (it holds the installation token).
  Status save();

  const std::filesystem::path& file() const { return file_; }

 private:
  SettingsStore(std::filesystem::path file, json::Ordered entries, bool keep_file);

  const std::filesystem::path file_;
  mutable std::mutex lock_;
  json::Ordered entries_;
  bool keep_file_;  // the file did not read; only a real change may replace it
};

// One settings file of the running application: every module that reaches the
// file is handed this and opens its store through it. Thread-safe.
class SettingsFile {
 public:
  explicit SettingsFile(const std::filesystem::path& file);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The file's store, loaded on the first successful call and the same store
  // ever after. While the file cannot be read each call fails and the next
  // one tries again.
  Result<std::shared_ptr<SettingsStore>> open();
  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  std::mutex lock_;
  std::shared_ptr<SettingsStore> store_;
};

// ---- What the back end reads ---------------------------------------------------

// Folder "Clips" beside the job database.
std::string default_output_folder();
// `outputFolder` when it holds a JSON string, else the default.
std::string output_folder(const SettingsStore& store);
// `cookieBrowser` when it holds a JSON string (the empty text included), else
// "brave" when `braveCookies` is true, else the empty text (none).
std::string cookie_browser(const SettingsStore& store);
// `activePreset` when it reads as a preset, else a preset without height limit.
models::ProcessingPreset active_preset(const SettingsStore& store);
// A boolean key is on only when it holds the JSON value true.
bool is_on(const SettingsStore& store, std::string_view key);
// Set-up counts as complete only when `desktopSetupVersion` is the integer 1.
bool desktop_setup_complete(const SettingsStore& store);
// A string key's text; anything else counts as absent.
std::optional<std::string> text(const SettingsStore& store, std::string_view key);

// The job queue's start-up values; defaults when the store cannot be opened.
struct StartupSettings {
  std::string output_folder;
  std::string cookie_browser;
};
StartupSettings startup_settings(SettingsFile& file);

}  // namespace settings
