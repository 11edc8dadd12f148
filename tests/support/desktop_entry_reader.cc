/*
 * Reads keys from desktop entries and D-Bus service files through GLib's key-file parser and
 * splits their Exec values into arguments with GLib's shell parser, turning the "%%" field code
 * back into "%" only for desktop entries.
 */
#include "tests/support/desktop_entry_reader.h"

#include <glib.h>

namespace test_support {

namespace {

std::string key_file_value(const std::filesystem::path& file, const char* group,
                           const std::string& key) {
  GKeyFile* entry = g_key_file_new();
  std::string value;
  // A file that fails to load, or a missing key, leaves the value empty.
  if (g_key_file_load_from_file(entry, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* text = g_key_file_get_string(entry, group, key.c_str(), nullptr);
    if (text) value = text;
    g_free(text);
  }
  g_key_file_free(entry);
  return value;
}

// An Exec value split as a shell would, each argument passed through `unescape`.
template <typename Unescape>
std::vector<std::string> exec_arguments(const std::string& exec, Unescape unescape) {
  std::vector<std::string> out;
  gchar** argv = nullptr;
  // An empty Exec, or one the shell parser rejects, gives no arguments.
  if (exec.empty() || !g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) return out;
  for (gchar** arg = argv; *arg; ++arg) out.push_back(unescape(std::string(*arg)));
  g_strfreev(argv);
  return out;
}

}  // namespace

std::string desktop_entry_value(const std::filesystem::path& file, const std::string& key) {
  return key_file_value(file, "Desktop Entry", key);
}

std::string bus_service_value(const std::filesystem::path& file, const std::string& key) {
  return key_file_value(file, "D-BUS Service", key);
}

std::vector<std::string> desktop_exec_arguments(const std::filesystem::path& file) {
  return exec_arguments(desktop_entry_value(file, "Exec"), [](std::string text) {
    // The search resumes one past each replacement, so "%%%%" becomes "%%", not "%".
    for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) {
      text.replace(at, 2, "%");
    }
    return text;
  });
}

std::vector<std::string> bus_service_exec_arguments(const std::filesystem::path& file) {
  return exec_arguments(bus_service_value(file, "Exec"), [](std::string text) { return text; });
}

}  // namespace test_support
