// Where commands wait: one that waits on a silent service or on the
// storyboard lock never holds a thread that the window's own commands, a
// drag-out or a source preview needs. Every check is an order of answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "app/commands.h"
#include "preview/images.h"
#include "store/logger.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/desktop_handoff_fakes.h"
#include "tests/support/silent_listener.h"
#include "tests/unit/app/command_client.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Answer = std::future<Result<std::string>>;

// A bound on failure only: a call that has not answered by then never will.
constexpr std::chrono::seconds kAnswerLimit{60};

bool answered(const Answer& answer) {
  return answer.wait_for(kAnswerLimit) == std::future_status::ready;
}

bool pending(const Answer& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

constexpr std::string_view kReport =
    R"({"kind":"TypeError","message":"x is undefined","stack":"at page"})";
constexpr std::string_view kDroppedReports = "Dropping report_exception calls: 4 already in flight";

struct Clip {
  std::uint64_t job = 0;
  fs::path path;

  std::string args() const {
    return R"({"jobId":)" + std::to_string(job) + R"(,"path":")" + path.string() + R"("})";
  }
};

struct Lanes : ::testing::Test, app_test::QueueHome {
  logger::ScopedOverride log{home.root() / "test.log", [] { return logger::LocalTime{}; }};
  fs::path out = home.root() / "out";
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Client> client;
  // After the dispatcher, so it closes first: the calls still waiting on it
  // end at once and the runtime's threads join.
  test_support::SilentListener thumbnail_host;
  // The dispatcher's preview locks, held by a test to keep storyboards waiting.
  std::shared_ptr<preview::CacheLocks> previews = std::make_shared<preview::CacheLocks>();

  void SetUp() override {
    app.file_icon = std::make_shared<test_support::FakeFileIcon>();
    fs::create_directories(out);
    queue.set_output_dir(out);
    dispatcher = std::make_unique<Dispatcher>(
        command_table(), Services{.queue = queue, .app = app, .previews = previews},
        std::make_shared<Runtime>());
    client = std::make_unique<Client>(*dispatcher);
  }

  // A completed job from `source` with one clip file.
  Clip completed(models::Source source, const std::string& name) {
    models::CaptureBatch batch;
    batch.request_id = name;
    batch.source = std::move(source);
    batch.ranges.push_back({"r1", 0, 1000, models::MediaKind::Video});
    const auto store = queue.store();
    Clip clip{store.insert_once(batch)->first.id, out / (name + ".mp4")};
    test_support::write_file(clip.path, "not really a video");
    EXPECT_TRUE(store.update(
        clip.job, models::JobStatus::Completed, models::JobStage::Completed, 100,
        {{models::ArtifactKind::Video, clip.path.string(), "r1", 640, 360}}, std::nullopt));
    return clip;
  }

  int log_lines(std::string_view text) const {
    std::istringstream lines(test_support::read_file(home.root() / "test.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line.find(text) != std::string::npos;
    return count;
  }
};

// The support and report commands keep one client context, and so one
// service address, for the life of the process: every run of the test below
// reaches this one service.
test_support::SilentListener& silent_api() {
  static auto* service = new test_support::SilentListener;  // ends with the process
  return *service;
}

// Lets the calls still waiting on the service end, so the runtime's threads join.
struct LetGo {
  test_support::SilentListener& service;
  ~LetGo() { service.drop_connections(); }
};

TEST_F(Lanes, ReportsAndSupportWaitingOnASilentServiceLeaveTheWindowsCommandsFree) {
#ifndef MIVRA_TEST_HOOKS
  GTEST_SKIP() << "the service addresses move only with test hooks";
#endif
  test_support::SilentListener& api = silent_api();
  test_support::ScopedEnv api_base("MIVRA_API_BASE", api.origin().c_str());
  test_support::ScopedEnv analytics_base("MIVRA_ANALYTICS_BASE", api.origin().c_str());
  LetGo let_go{api};
  const std::size_t before = api.accepted();
  const Clip source =
      completed(models::Source::Local{(out / "source.mp4").string(), "x"}, "source");

  std::vector<Answer> waiting;
  for (int i = 0; i < 4; ++i)
    waiting.push_back(client->start("report_exception", std::string(kReport)));
  waiting.push_back(client->start("support_messages", "{}"));
  ASSERT_TRUE(api.wait_until_accepted(before + 5))
      << "four reports and the support chat wait side by side";

  // Past the bound a report answers as a delivered one does, and never reaches the service.
  for (int i = 0; i < 4; ++i) {
    Answer dropped = client->start("report_exception", std::string(kReport));
    ASSERT_TRUE(answered(dropped));
    EXPECT_EQ(dropped.get(), Result<std::string>("null"));
  }
  EXPECT_EQ(api.accepted(), before + 5);
  EXPECT_EQ(log_lines(kDroppedReports), 1);

  const std::pair<std::string, std::string> window_calls[] = {
      {"library_snapshot", "{}"},
      {"list_jobs", "{}"},
      {"get_output_folder", "{}"},
      {"create_job", R"({"request":)" + app_test::local_batch("r2", source.path) + "}"},
  };
  for (const auto& [name, arguments] : window_calls) {
    Answer answer = client->start(name, arguments);
    ASSERT_TRUE(answered(answer)) << name;
    auto result = answer.get();
    EXPECT_TRUE(result) << name << ": " << result.error();
  }
  for (const Answer& call : waiting) EXPECT_TRUE(pending(call));

  // Once the service lets go the waiting calls end, reports go out again, and
  // a second run of them past the bound is logged once more.
  api.drop_connections();
  for (const Answer& call : waiting) ASSERT_TRUE(answered(call));
  for (int i = 0; i < 4; ++i)
    waiting.push_back(client->start("report_exception", std::string(kReport)));
  ASSERT_TRUE(api.wait_until_accepted(before + 9));
  for (int i = 0; i < 2; ++i) {
    Answer dropped = client->start("report_exception", std::string(kReport));
    ASSERT_TRUE(answered(dropped));
    EXPECT_EQ(dropped.get(), Result<std::string>("null"));
  }
  EXPECT_EQ(log_lines(kDroppedReports), 2);
}

TEST_F(Lanes, StoryboardsWaitingForTheirLockLeaveDragOutsAndSourcePreviewsFree) {
  const Clip clip = completed(models::Source::Local{(out / "source.mp4").string(), "x"}, "local");
  const std::string storyboard = R"({"path":")" + clip.path.string() + R"("})";
  const std::string missing_source =
      R"({"source":{"kind":"local","path":")" + (out / "gone.mp4").string() + R"(","title":"x"}})";

  std::vector<Answer> storyboards;
  {
    std::lock_guard held(previews->storyboards);
    for (int i = 0; i < 6; ++i) storyboards.push_back(client->start("clip_storyboard", storyboard));
    Answer drag = client->start("draggable_artifact", clip.args());
    Answer source = client->start("source_preview", missing_source);
    ASSERT_TRUE(answered(drag));
    auto dragged = drag.get();
    EXPECT_TRUE(dragged) << dragged.error();
    ASSERT_TRUE(answered(source));
    EXPECT_FALSE(source.get()) << "a source file that does not exist";
    for (const Answer& waiting : storyboards) EXPECT_TRUE(pending(waiting));
  }
  for (const Answer& made : storyboards) EXPECT_TRUE(answered(made));
}

TEST_F(Lanes, DragOutsWaitOnASilentThumbnailHostSideBySide) {
#ifndef MIVRA_TEST_HOOKS
  GTEST_SKIP() << "the thumbnail host moves only with test hooks";
#endif
  test_support::ScopedEnv thumbnails("MIVRA_THUMBNAIL_BASE", thumbnail_host.origin().c_str());
  // More than any fixed handful of threads would take at once.
  constexpr int kDrags = 10;
  std::vector<Clip> clips;
  for (int i = 0; i < kDrags; ++i) {
    const std::string id = "thumbnail" + std::to_string(10 + i);  // 11 characters
    clips.push_back(completed(models::Source::YouTube{"https://youtu.be/" + id, {}}, id));
  }
  std::vector<Answer> drags;
  for (const Clip& clip : clips) drags.push_back(client->start("draggable_artifact", clip.args()));
  // All fetches wait on the host together, so together they take one time-out.
  EXPECT_TRUE(thumbnail_host.wait_until_open(kDrags))
      << "at most " << thumbnail_host.peak_open() << " at once";
  for (Answer& drag : drags) {
    ASSERT_TRUE(answered(drag));
    auto result = drag.get();
    EXPECT_TRUE(result) << result.error();
  }
}

}  // namespace
}  // namespace app
