// Where every command of the real table runs. A command moved to another
// thread (say `create_job` onto the main thread, where its admission lock and
// disk flush would freeze the window) fails here.
//
// Adding a command: add its row to kKinds below.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace app {
namespace {

struct Row {
  std::string_view name;
  Kind kind;
};

constexpr Kind kSync = Kind::Sync;
constexpr Kind kAsync = Kind::Async;
constexpr Kind kBlocking = Kind::AsyncBlocking;
// Blocking work of the previews, on a pool of its own so a slow storyboard
// never holds up job submission.
constexpr Kind kPreview = Kind::Preview;
// Storyboards wait for one another under their lock, on a lane of their own
// so the waiting never holds a drag-out or a source preview.
constexpr Kind kStoryboard = Kind::Storyboard;
// Waits on another service (product API, analytics, notification server,
// file manager), never on the threads the window's own commands need.
constexpr Kind kNetwork = Kind::Network;

constexpr Row kKinds[] = {
    // Jobs
    {"list_jobs", kSync},
    {"create_job", kBlocking},
    {"replace_job", kBlocking},
    {"retry_job", kBlocking},
    {"abandon_job", kBlocking},
    {"remove_job", kSync},
    {"clean_library", kAsync},
    {"set_active_preset", kSync},
    {"prefetch_youtube", kSync},
    {"get_output_folder", kSync},
    {"show_main_window", kSync},
    // Library and files
    {"library_snapshot", kAsync},
    {"set_output_folder", kAsync},
    {"create_output_folder", kAsync},
    {"rename_output_folder", kSync},
    {"set_folder_color", kSync},
    {"rename_artifact", kSync},
    {"move_library_items", kSync},
    {"delete_library_items", kSync},
    {"copy_artifacts", kSync},
    // Answered from a callback on the main thread, so it waits off it.
    {"clipboard_text", kAsync},
    {"open_artifact", kNetwork},
    {"reveal_artifact", kNetwork},
    {"open_source_url", kSync},
    {"artifact_details", kSync},
    // Previews
    {"clip_storyboard", kStoryboard},
    {"source_preview", kPreview},
    {"draggable_artifact", kPreview},
    // Cookie browsers and extension
    {"browser_sessions", kSync},
    {"set_cookie_browser", kSync},
    {"extension_connected", kSync},
    // Desktop integration and updates
    {"desktop_preferences", kNetwork},
    {"save_desktop_preferences", kSync},
    {"request_notifications", kNetwork},
    {"set_notifications", kNetwork},
    {"updater_enabled", kSync},
    {"ensure_update_idle", kSync},
    {"restart_app", kSync},
    {"backend_url", kSync},
    // Support and error reports
    {"support_messages", kNetwork},
    {"send_support_message", kNetwork},
    {"report_exception", kNetwork},
    // Diagnostics
    {"open_logs", kSync},
    {"read_logs", kSync},
};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Sync:
      return "sync";
    case Kind::Async:
      return "async";
    case Kind::AsyncBlocking:
      return "async + blocking";
    case Kind::Preview:
      return "async + blocking on the preview pool";
    case Kind::Storyboard:
      return "async + blocking on the storyboard lane";
    case Kind::Network:
      return "async on the network lane";
  }
  return "?";
}

TEST(CommandKinds, EveryCommandRunsWhereItsRowSays) {
  std::map<std::string_view, Kind> expected;
  for (const Row& row : kKinds) {
    ASSERT_TRUE(expected.emplace(row.name, row.kind).second) << "two rows for " << row.name;
  }
  std::set<std::string> seen;
  for (const Command& command : command_table()) {
    EXPECT_TRUE(seen.insert(command.name).second) << "two commands named " << command.name;
    auto row = expected.find(command.name);
    if (row == expected.end()) {
      ADD_FAILURE() << command.name << " has no row in kKinds; add one";
      continue;
    }
    EXPECT_STREQ(kind_name(command.kind), kind_name(row->second)) << command.name;
  }
  // The job commands exist in every build; losing one must not pass quietly.
  for (const char* name : {"create_job", "retry_job", "abandon_job", "list_jobs"}) {
    EXPECT_TRUE(seen.contains(name)) << name << " is missing from the command table";
  }
}

}  // namespace
}  // namespace app
