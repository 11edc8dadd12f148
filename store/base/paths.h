#pragma once
// Where the application keeps its files (freedesktop base directories).
// Everything moves with HOME and XDG_*; without a home folder the files go to a
// private per-user folder under the temporary folder, never a shared path.
#include <filesystem>
#include <optional>

namespace paths {

// HOME when set and absolute.
std::optional<std::filesystem::path> home();

// The per-user 0700 folder under TMPDIR (or /tmp), created on first use and
// refused when someone else owns it.
std::filesystem::path private_temp_root();

// ${XDG_DATA_HOME:-~/.local/share}/Mivra: the store and the pending request files.
std::filesystem::path data_dir();
// ${XDG_DATA_HOME:-~/.local/share}/<application id>: holds settings.json.
std::filesystem::path app_data_dir();
std::filesystem::path settings_file();
// ${XDG_STATE_HOME:-~/.local/state}/Mivra/mivra.log
std::filesystem::path log_file();
// ${XDG_CACHE_HOME:-~/.cache}/Mivra
std::filesystem::path cache_dir();
// The user's configuration folder (XDG_CONFIG_HOME), not Mivra's own.
std::filesystem::path config_home();

}  // namespace paths
