/*
 * Holds the table of shell service operations that interface pages may call and checks one call
 * against it. The table has a single entry: it covers the main and logs windows, is limited to the
 * application's own content and has grants listing each service and its allowed operations.
 * permitted walks entries and grants using exact string comparison. A call passes only when an
 * entry admits its window, its content origin and its service, and that service's grant lists the
 * operation. Anything not listed is refused.
 */
#include "config/permissions.h"

#include <algorithm>

#include "config/app_config.h"

namespace config {

const std::vector<PermissionEntry>& permission_table() {
  // The double braces build a vector holding one PermissionEntry; it is built on first use and
  // lives until exit.
  static const std::vector<PermissionEntry> table = {{
      .windows = {std::string(kMainWindow), std::string(kLogsWindow)},
      .own_content_only = true,
      .grants =
          {
              // The shell's default set for its core services.
              {"app", {"version", "name", "identifier"}},
              {"event", {"listen", "unlisten", "emit", "emit_to"}},
              {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
              {"menu", {"new",
                        "append",
                        "prepend",
                        "insert",
                        "remove",
                        "remove_at",
                        "items",
                        "get",
                        "popup",
                        "create_default",
                        "set_as_app_menu",
                        "set_as_window_menu",
                        "text",
                        "set_text",
                        "is_enabled",
                        "set_enabled",
                        "set_accelerator",
                        "is_checked",
                        "set_checked",
                        "set_icon"}},
              {"path",
               {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                "basename", "is_absolute"}},
              {"resources", {"close"}},
              {"tray",
               {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                "set_show_menu_on_left_click"}},
              {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
              // Read-only window queries, plus maximise toggling and window drags.
              {"window",
               {"get_all_windows",
                "scale_factor",
                "inner_position",
                "outer_position",
                "inner_size",
                "outer_size",
                "is_fullscreen",
                "is_minimized",
                "is_maximized",
                "is_focused",
                "is_decorated",
                "is_resizable",
                "is_maximizable",
                "is_minimizable",
                "is_closable",
                "is_visible",
                "is_enabled",
                "title",
                "current_monitor",
                "primary_monitor",
                "monitor_from_point",
                "available_monitors",
                "cursor_position",
                "theme",
                "internal_toggle_maximize",
                "start_dragging"}},
              // This application's additions.
              {"dialog", {"message", "open", "save"}},
              {"drag", {"start_drag"}},
              {"store",
               {"load", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
                "entries", "length", "reload", "save"}},
              {"updater", {"check", "download", "install", "download_and_install"}},
          },
  }};
  return table;
}

// Matching is exact and case-sensitive, so "Main" or "main " does not match. Example: ("main",
// true, "dialog", "open") returns true. The same call with own_content false skips the only entry
// and returns false.
bool permitted(std::string_view window_label, bool own_content, std::string_view service,
               std::string_view operation) {
  for (const auto& entry : permission_table()) {
    // An entry marked own_content_only ignores remote pages before the window is even checked.
    if (entry.own_content_only && !own_content) continue;
    if (std::ranges::find(entry.windows, window_label) == entry.windows.end()) continue;
    for (const auto& grant : entry.grants) {
      if (grant.service != service) continue;
      // Returns at the first match; if a service were listed twice, a listing of the operation in
      // either grant would allow it.
      if (std::ranges::find(grant.operations, operation) != grant.operations.end()) return true;
    }
  }
  // Reached when no entry matched, which includes an empty table.
  return false;
}

}  // namespace config
