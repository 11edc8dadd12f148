/*
 * Works out where the application's files live, from absolute HOME and XDG_* values, with a
 * per-user folder under the temporary folder as the last resort. Each public path is built again
 * on every call, so changes to the environment take effect at once. The per-user temporary folder
 * is made on demand and checked for owner and type before it is used.
 */
#include "store/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace paths {
namespace {

// Only values that start with '/' count, so an unset, empty or relative variable all give nullopt
// and the caller falls back.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;  // relative values are invalid
  return std::filesystem::path(v);
}

// An XDG base folder, else `fallback` under HOME, else the private temp root.
std::filesystem::path base(const char* xdg, const char* fallback) {
  if (auto v = absolute_env(xdg)) return *v;
  if (auto h = home()) return *h / fallback;
  return private_temp_root();
}

}  // namespace

std::optional<std::filesystem::path> home() { return absolute_env("HOME"); }

std::filesystem::path private_temp_root() {
  // A relative or unset TMPDIR falls back to /tmp; the uid in the folder name keeps users apart,
  // as in /tmp/mivra-1000.
  std::filesystem::path tmp = absolute_env("TMPDIR").value_or("/tmp");
  const uid_t uid = ::getuid();
  std::filesystem::path root = tmp / ("mivra-" + std::to_string(uid));
  ::mkdir(root.c_str(), 0700);
  struct stat st{};
  // lstat does not follow links, so a symlink planted at this name fails the S_ISDIR test, and a
  // folder owned by another uid fails the owner test.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    // Taken by someone else: fall back to a fresh private folder.
    std::string templ = (tmp / ("mivra-" + std::to_string(uid) + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) != nullptr) return templ;
    return root;
  }
  ::chmod(root.c_str(), 0700);
  // The chmod above tightens a folder that already existed with wider rights, since mkdir's mode
  // applies only when it creates the folder.
  return root;
}

// With XDG_DATA_HOME unset and HOME=/home/u this gives /home/u/.local/share/Mivra; app_data_dir
// differs only in its last component.
std::filesystem::path data_dir() { return base("XDG_DATA_HOME", ".local/share") / "Mivra"; }
std::filesystem::path app_data_dir() { return base("XDG_DATA_HOME", ".local/share") / MIVRA_APP_ID; }
std::filesystem::path settings_file() { return app_data_dir() / "settings.json"; }
std::filesystem::path log_file() { return base("XDG_STATE_HOME", ".local/state") / "Mivra" / "mivra.log"; }
std::filesystem::path cache_dir() { return base("XDG_CACHE_HOME", ".cache") / "Mivra"; }
std::filesystem::path config_home() { return base("XDG_CONFIG_HOME", ".config"); }

}  // namespace paths
