/*
 * Builds the desktop entry and bus service texts from one spec and writes them, with the icons,
 * under the data folder only where the bytes differ; also decides whether a copy registers at all.
 * register_desktop_entry produces both texts before writing anything, so a program path that Exec
 * cannot hold fails with nothing written.
 */
#include "platform/desktop_entry.h"

#include <algorithm>
#include <system_error>

#include "platform/login_item.h"
#include "store/base/files.h"

namespace platform {

namespace {

// A CMake build tree holds CMakeCache.txt at its top.
bool inside_build_tree(const std::filesystem::path& executable) {
  std::error_code ec;
  // Walks up from the executable's folder; the root check ends the loop because the root's parent
  // is the root itself. Errors from exists are kept in ec and count as no cache file.
  for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", ec)) return true;
    if (folder == folder.root_path()) break;
  }
  return false;
}

bool asked(const DesktopRegistration& copy) {
  return copy.variable == "1" ||
         std::ranges::find(copy.args, kRegisterDesktopArgument) != copy.args.end();
}

}  // namespace

Result<std::string> desktop_entry_text(const DesktopEntrySpec& spec) {
  auto exec = desktop_exec_argument(spec.program.string());
  if (!exec) return fail(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + spec.name + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Icon=" + spec.app_id + "\n";
  text += "Terminal=false\n";
  text += "Categories=AudioVideo;Video;\n";
  text += "StartupNotify=true\n";
  text += "StartupWMClass=" + spec.window_class + "\n";
  // A launcher asks the bus for the app id: a running copy shows its window,
  // otherwise the bus starts the program from the service file.
  text += "DBusActivatable=true\n";
  return text;
}

Result<std::string> bus_service_text(const DesktopEntrySpec& spec) {
  auto exec = exec_argument(spec.program.string());
  if (!exec) return fail(exec.error());
  return "[D-BUS Service]\nName=" + spec.app_id + "\nExec=" + *exec + "\n";
}

Result<bool> refresh_file(const std::filesystem::path& path, std::string_view bytes) {
  // A missing or unreadable file counts as different and is written.
  if (auto held = files::read_up_to(path, bytes.size()); held && *held == bytes) return false;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Any failure returns its text at once; files written before it stay in place.
  if (ec) return fail(files::error_text(ec.value()));
  if (Status written = files::write_durably(path, bytes, 0644); !written) {
    return fail(written.error());
  }
  return true;
}

Result<bool> register_desktop_entry(const std::filesystem::path& data_home,
                                    const DesktopEntrySpec& spec) {
  auto entry = desktop_entry_text(spec);
  if (!entry) return fail(entry.error());
  auto service = bus_service_text(spec);
  if (!service) return fail(service.error());
  bool wrote = false;
  // Icons and service first: a launcher that sees the entry finds its icon
  // and can have the bus start the program.
  for (const DesktopIcon& icon : spec.icons) {
    auto file =
        data_home / "icons" / "hicolor" / icon.size / "apps" / (spec.app_id + icon.extension);
    auto written = refresh_file(file, icon.bytes);
    if (!written) return fail(written.error());
    // wrote stays true once any file changed, so the result tells whether anything at all was
    // rewritten.
    wrote |= *written;
  }
  auto serviced =
      refresh_file(data_home / "dbus-1" / "services" / (spec.app_id + ".service"), *service);
  if (!serviced) return fail(serviced.error());
  wrote |= *serviced;
  auto written = refresh_file(data_home / "applications" / (spec.app_id + ".desktop"), *entry);
  if (!written) return fail(written.error());
  return wrote || *written;
}

// Asking wins over everything; otherwise a build with test hooks, or an executable anywhere below
// a folder holding CMakeCache.txt, never registers.
bool registers_desktop_entry(const DesktopRegistration& copy) {
  if (asked(copy)) return true;
  return !copy.test_hooks && !inside_build_tree(copy.executable);
}

}  // namespace platform
