/*
 * Keeps the settings file in memory as an ordered JSON object behind a mutex, reading it on open
 * or reload and writing it only on save. SettingsFile turns each normalized path into one shared
 * SettingsStore, created on the first successful open and cached after that, so every caller reads
 * and changes the same entries. A file that exists but is not a JSON object loads as empty and
 * sets keep_file_. While that flag is set, save writes nothing, until set or remove clears it. The
 * free functions below read typed values with fallbacks, and a value of the wrong JSON type counts
 * as absent.
 */
#include "store/settings.h"

#include <cerrno>
#include <system_error>

#include "store/base/files.h"
#include "store/base/paths.h"

namespace settings {

SettingsStore::SettingsStore(std::filesystem::path file, json::Ordered entries, bool keep_file)
    : file_(std::move(file)), entries_(std::move(entries)), keep_file_(keep_file) {}

namespace {

struct Loaded {
  // Starts as an empty object, so a missing file gives an empty store rather than a null one.
  json::Ordered entries = json::Ordered::object();
  bool keep_file = false;
};

std::filesystem::path normal_path(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec).lexically_normal();
  // When the absolute path cannot be formed, the given path is only normalized lexically, so open
  // still succeeds.
  return ec ? file.lexically_normal() : absolute;
}

Result<Loaded> load(const std::filesystem::path& file) {
  Loaded loaded;
  auto bytes = files::read_all(file);
  if (bytes) {
    auto tree = json::parse(*bytes);
    if (tree && tree->is_object()) {
      loaded.entries = json::to_ordered(*tree);
    } else {
      // Both failures land here, so a file that does not parse and valid JSON whose top level is
      // an array or number are treated the same way.
      loaded.keep_file = true;  // torn or foreign content: defaults, file kept as it is
    }
    return loaded;
  }
  std::error_code ec;
  // The read failed. The error is returned when the file exists or its existence cannot be
  // checked; only a file that is surely absent reads as empty.
  if (std::filesystem::exists(file, ec) || ec) return fail(bytes.error());
  return loaded;
}

}  // namespace

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const std::filesystem::path& file) {
  std::filesystem::path normal = normal_path(file);
  auto loaded = load(normal);
  if (!loaded) return fail(loaded.error());
  return std::shared_ptr<SettingsStore>(
      new SettingsStore(std::move(normal), std::move(loaded->entries), loaded->keep_file));
}

SettingsFile::SettingsFile(const std::filesystem::path& file) : path_(normal_path(file)) {}

Result<std::shared_ptr<SettingsStore>> SettingsFile::open() {
  std::lock_guard lock(lock_);
  // Later calls get this cached store even if the file changed on disk; only reload refreshes it.
  if (store_) return store_;
  auto opened = SettingsStore::open(path_);
  if (!opened) return fail(opened.error());
  store_ = *opened;
  return store_;
}

std::optional<json::Value> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(lock_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return json::Value(*found);
}

void SettingsStore::set(std::string_view key, json::Value value) {
  std::lock_guard lock(lock_);
  // In an ordered JSON object, an existing key keeps its place and a new key is added at the end,
  // so the file keeps its key order across saves.
  entries_[std::string(key)] = json::Ordered(std::move(value));
  keep_file_ = false;
}

void SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(lock_);
  entries_.erase(std::string(key));
  keep_file_ = false;
}

json::Ordered SettingsStore::entries() const {
  std::lock_guard lock(lock_);
  return entries_;
}

Status SettingsStore::reload() {
  // The file is read before the lock is taken, so readers are not held up by file I/O; the result
  // replaces the entries under the lock.
  auto loaded = load(file_);
  if (!loaded) return fail(loaded.error());
  std::lock_guard lock(lock_);
  entries_ = std::move(loaded->entries);
  keep_file_ = loaded->keep_file;
  return {};
}

Status SettingsStore::save() {
  std::lock_guard lock(lock_);
  // The file did not read and nothing has changed since, so its content is left as it is and
  // success is reported.
  if (keep_file_) return {};
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(files::error_text(ec.value()));
  // Indented by two spaces; invalid UTF-8 in a value is replaced instead of throwing, so save does
  // not fail on bad text.
  const std::string text = entries_.dump(2, ' ', false, json::Ordered::error_handler_t::replace);
  return files::write_durably(file_, text + "\n", 0600);
}

// ---- What the back end reads ---------------------------------------------------

std::string default_output_folder() {
  return (paths::data_dir() / "Clips").string();
}

std::optional<std::string> text(const SettingsStore& store, std::string_view key) {
  const auto value = store.get(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_on(const SettingsStore& store, std::string_view key) {
  const auto value = store.get(key);
  return value && value->is_boolean() && value->get<bool>();
}

std::string output_folder(const SettingsStore& store) {
  return text(store, kOutputFolder).value_or(default_output_folder());
}

std::string cookie_browser(const SettingsStore& store) {
  if (auto browser = text(store, kCookieBrowser)) return *browser;
  // A string cookieBrowser wins even when it is empty, so "" switches the older boolean key off.
  return is_on(store, kBraveCookies) ? "brave" : "";
}

models::ProcessingPreset active_preset(const SettingsStore& store) {
  const auto value = store.get(kActivePreset);
  if (!value) return {};
  // A preset that does not read falls back to the unlimited preset, and the read error is dropped.
  return models::preset_from_value(*value).value_or(models::ProcessingPreset{});
}

bool desktop_setup_complete(const SettingsStore& store) {
  const auto value = store.get(kDesktopSetupVersion);
  // Only an integer counts: 1.0 is a JSON float and fails is_number_integer, and "1" is a string.
  return value && value->is_number_integer() && *value == 1;
}

StartupSettings startup_settings(SettingsFile& file) {
  auto store = file.open();
  // Opening failed, so the start-up values fall back to the default folder and no cookie browser,
  // and the error is not passed on.
  if (!store) return {default_output_folder(), ""};
  return {output_folder(**store), cookie_browser(**store)};
}

}  // namespace settings
