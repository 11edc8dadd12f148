#include "tests/support/desktop_entry_reader.h"

#include <glib.h>

namespace test_support {

std::string desktop_entry_value(const std::filesystem::path& file, const std::string& key) {
  GKeyFile* entry = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(entry, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* text = g_key_file_get_string(entry, "Desktop Entry", key.c_str(), nullptr);
    if (text) value = text;
    g_free(text);
  }
  g_key_file_free(entry);
  return value;
}

std::vector<std::string> desktop_exec_arguments(const std::filesystem::path& file) {
  std::vector<std::string> out;
  const std::string exec = desktop_entry_value(file, "Exec");
  gchar** argv = nullptr;
  if (exec.empty() || !g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) return out;
  for (gchar** arg = argv; *arg; ++arg) {
    std::string text = *arg;
    for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) {
      text.replace(at, 2, "%");
    }
    out.push_back(text);
  }
  g_strfreev(argv);
  return out;
}

}  // namespace test_support
