// Quitting the window while its calls wait on a product API and an analytics
// service that accept and never answer: the application halts them, joins its
// threads and ends through normal destruction with status 0, and the
// telemetry it could not upload stays for the next start.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/database.h"
#include "tests/support/app_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// Starts a report and a support call without waiting for their answers.
constexpr const char* kScript = R"JS(
  call('report_exception', {kind: 'TypeError', message: 'at quit', stack: 'at quit (app.js:1:1)'});
  call('support_messages', {});
  return {started: true};
)JS";

std::vector<std::string> pending_requests(const std::filesystem::path& database_file) {
  std::vector<std::string> ids;
  auto db = database::Database::open(database_file);
  EXPECT_TRUE(db) << db.error();
  if (!db) return ids;
  const auto pending = db->pending_telemetry();
  EXPECT_TRUE(pending) << pending.error();
  if (!pending) return ids;
  for (const auto& item : *pending) ids.push_back(item.request_id);
  return ids;
}

TEST(QuitWindow, EndsWithStatusZeroWhileCallsWaitOnASilentApi) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  home.finish_desktop_setup();
  const std::filesystem::path database_file = home.data_dir() / "mivra.db";
  {
    auto db = database::Database::open(database_file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->queue_telemetry(
        "req-quit", json::Value{{"requestId", "req-quit"}, {"status", "completed"}}));
  }
  test_support::SilentListener api;
  const auto result_file = home.root() / "page-result.json";
  AppProcess app(home, {{"MIVRA_API_BASE", api.origin()},
                        {"MIVRA_ANALYTICS_BASE", api.origin()},
                        {"MIVRA_TEST_PAGE_SCRIPT", std::string(kPageCallStatus) + kScript},
                        {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  const nlohmann::json result = page_json(result_file, 90s);
  ASSERT_EQ(result, nlohmann::json({{"started", true}}));
  // The flusher's pass, the report and the support call, all waiting at once.
  EXPECT_TRUE(api.wait_until_open(3));

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(200s), 0);
  EXPECT_EQ(pending_requests(database_file), std::vector<std::string>{"req-quit"});
}

}  // namespace
}  // namespace app_test
