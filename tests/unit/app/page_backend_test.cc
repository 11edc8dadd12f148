#include "app/page_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "store/settings.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/page_calls.h"

namespace app {
namespace {

struct Fixture : app_test::QueueHome {
  test_support::PagePortFakes fakes;
  PageBackend backend{queue, app, std::make_shared<Runtime>(), fakes.page_ports()};

  // Sends one call from the main window's page and waits for its answer;
  // `answers` counts every answer the call got.
  test_support::PageAnswer call(const std::string& name, const std::string& arguments,
                                std::shared_ptr<std::atomic<int>> answers) {
    auto answer = std::make_shared<std::promise<test_support::PageAnswer>>();
    backend.handle(test_support::page_call(name, arguments,
                                           [answer, answers](test_support::PageAnswer settled) {
                                             if (answers->fetch_add(1) == 0)
                                               answer->set_value(std::move(settled));
                                           }));
    return answer->get_future().get();
  }
};

TEST(PageBackend, CommandsGoToTheTableAndServiceNamesToTheShellServices) {
  struct Case {
    const char* name;
    const char* arguments;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"list_jobs", "{}", 200, "[]"},
      {"LIST_JOBS", "{}", 400, "Command LIST_JOBS not found"},
      {"list_jobs.", "{}", 400, "Command list_jobs. not found"},
      // The window's dialog port answers the service call.
      {"dialog.open", R"({"directory":true})", 200, R"("/home/u/Clips")"},
      {"store.load", R"({"path":"other.json"})", 400, "Only settings.json can be opened"},
      {"notification.notify", "{}", 403, "Mivra's page may not call notification.notify"},
  };
  Fixture f;
  f.fakes.dialog->answer(std::vector<std::string>{"/home/u/Clips"});
  for (const Case& c : cases) {
    auto answers = std::make_shared<std::atomic<int>>(0);
    test_support::PageAnswer answer = f.call(c.name, c.arguments, answers);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_EQ(answers->load(), 1) << c.name;
  }
  ASSERT_EQ(f.fakes.dialog->opened().size(), 1u);
  EXPECT_TRUE(f.fakes.dialog->opened()[0].directory);
}

// The page's store is the one the back end reads through the application's
// handle: a key set without a save is seen at once, and the file has none.
TEST(PageBackend, ThePagesSettingsStoreIsTheBackEndsStore) {
  Fixture f;
  test_support::PageAnswer loaded =
      f.call("store.load", R"({"path":"settings.json","autoSave":false})",
             std::make_shared<std::atomic<int>>(0));
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  test_support::PageAnswer set =
      f.call("store.set", R"({"rid":)" + loaded.body + R"(,"key":"notifications","value":true})",
             std::make_shared<std::atomic<int>>(0));
  ASSERT_EQ(set.status, 200) << set.body;

  auto backend = f.app.settings->open();
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_TRUE(settings::is_on(**backend, settings::kNotifications));
  EXPECT_FALSE(std::filesystem::exists(f.app.settings->path()));
}

}  // namespace
}  // namespace app
