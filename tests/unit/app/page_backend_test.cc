#include "app/page_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/main_thread_answer.h"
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

// The main thread's queue, served by the test's own thread. A post returns
// only once that thread has run the work and dropped it: the worst order for
// the thread that answered, which still holds its task until the post returns.
class MainQueue {
 public:
  void post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    posted_.push_back(std::move(work));
    const std::size_t ticket = ++tickets_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return dropped_ >= ticket; });
  }

  // Runs the next work posted, on this thread, and drops it.
  void run_one() {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !posted_.empty(); });
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    work = nullptr;
    {
      std::lock_guard lock(mutex_);
      ++dropped_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::size_t tickets_ = 0;
  std::size_t dropped_ = 0;
};

// Stands for the shell's request: what it was answered and the thread that
// let go of it (WebKit's objects may be finalised on the main thread only).
struct Request {
  struct Record {
    test_support::PageAnswer answer;
    int answers = 0;
    std::thread::id released_on;
  };
  explicit Request(std::shared_ptr<Record> kept) : record(std::move(kept)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() { record->released_on = std::this_thread::get_id(); }

  std::shared_ptr<Record> record;
};
using HeldRequest = std::shared_ptr<Request>;

void send_reply(HeldRequest& request, Result<std::string> outcome) {
  ++request->record->answers;
  request->record->answer = outcome ? test_support::PageAnswer{200, std::move(*outcome)}
                                    : test_support::PageAnswer{400, std::move(outcome.error())};
}

void send_refusal(HeldRequest& request, std::string text) {
  ++request->record->answers;
  request->record->answer = test_support::PageAnswer{403, std::move(text)};
}

// A call answered on a lane: once the main thread has sent the answer, the
// lane's task, ending later, must hold nothing of the request.
TEST(PageBackend, AnswersFromTheLanesLeaveTheRequestToTheMainThread) {
  struct Case {
    const char* name;
    const char* arguments;
    test_support::PageAnswer answer;
  };
  const Case cases[] = {
      // A command of the tasks lane and one of the blocking lane.
      {"clean_library", R"({"confirmed":false})", {400, "Confirm before cleaning the library"}},
      {"abandon_job",
       R"({"id":"x"})",
       {400,
        "invalid args `id` for command `abandon_job`: invalid type: string \"x\", expected u64"}},
      // The updater's check, on the network lane.
      {"updater.check", R"({"timeout":1000})", {200, "null"}},
  };
  for (const Case& c : cases) {
    app_test::QueueHome home;
    test_support::PagePortFakes fakes;
    auto runtime = std::make_shared<Runtime>();
    PageBackend backend{home.queue, home.app, runtime, fakes.page_ports()};
    MainQueue main;
    platform::MainPoster post = [&main](std::function<void()> work) { main.post(std::move(work)); };

    auto record = std::make_shared<Request::Record>();
    auto held =
        std::make_shared<platform::HeldAnswer<HeldRequest>>(std::make_shared<Request>(record));
    backend.handle(ServiceCall{
        .name = c.name,
        .arguments = c.arguments,
        .window_label = "main",
        .own_content = true,
        .respond = platform::reply_on_main<Result<std::string>>(held, post, &send_reply),
        .refuse = platform::reply_on_main<std::string>(held, post, &send_refusal),
    });
    held.reset();
    main.run_one();
    runtime->stop();  // the lane's task has ended

    EXPECT_EQ(record->answers, 1) << c.name;
    EXPECT_EQ(record->answer.status, c.answer.status) << c.name;
    EXPECT_EQ(record->answer.body, c.answer.body) << c.name;
    EXPECT_EQ(record->released_on, std::this_thread::get_id())
        << c.name << " let go off the main thread";
  }
}

}  // namespace
}  // namespace app
