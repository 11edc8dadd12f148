/*
 * Checks the start-up hook, which binds the bridge, creates the job queue, starts the bridge on
 * that queue and runs desktop setup, along with the window-size limit and the failed-start report.
 * Each test builds a Fixture whose step lambdas push their names into calls, so the order of the
 * steps and any early stop can be compared as one list. FakeShell records dialogs, the exit status
 * and registered windows. FakeWindow records requests, holds a settable monitor result and can
 * refuse named operations.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "tests/support/app_queue_fixture.h"

namespace app {
namespace {

using platform::FakeShell;
using platform::FakeWindow;
using platform::Monitor;

// Holds one isolated home, a fake app handle rooted in it and a shell with a registered main
// window. Every test therefore starts with a window unless it builds its own bare shell.
struct Fixture {
  test_support::ScopedHome home;
  platform::AppHandle app = app_test::fake_app(home.root());
  FakeShell shell;
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  AppState state;
  std::vector<std::string> calls;
  std::vector<std::string> logged;

  Fixture() { shell.put("main", main); }

  // With the defaults every step succeeds; a failing bind, queue_ok false or a failing desktop
  // status makes just that step fail. bind_bridge returns a starter that records "bridge" only
  // when the hook later calls it with the created queue, which is how the tests see that the
  // bridge starts after the queue exists.
  StartSteps steps(Result<void> bind = {}, bool queue_ok = true, Status desktop = {}) {
    return StartSteps{
        .bind_bridge = [this, bind]() -> Result<BridgeStarter> {
          calls.push_back("bind");
          if (!bind) return fail(bind.error());
          return BridgeStarter([this](const jobs::JobQueue&) { calls.push_back("bridge"); });
        },
        .create_queue = [this, queue_ok]() -> Result<jobs::JobQueue> {
          calls.push_back("queue");
          if (!queue_ok) return fail("Unsupported browser session");
          return jobs::JobQueue::create(app, app_test::quiet_options());
        },
        .desktop_setup = [this, desktop]() -> Status {
          calls.push_back("desktop");
          return desktop;
        },
        .log = [this](std::string_view text) { logged.emplace_back(text); },
    };
  }
};

// A 2560x1600 monitor at scale 2.0 is 1280x800 logical, and ninety percent of that gives the
// expected 1152x720.
TEST(SetupHook, RunsTheStepsInOrderAndRegistersTheQueue) {
  Fixture f;
  f.main->set_monitor(std::optional<Monitor>(Monitor{2560, 1600, 2.0}));
  ASSERT_TRUE(setup_hook(f.shell, f.state, f.steps()));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"bind", "queue", "bridge", "desktop"}));
  EXPECT_TRUE(f.state.queue().has_value());
  ASSERT_TRUE(f.main->max_size().has_value());
  EXPECT_DOUBLE_EQ(f.main->max_size()->first, 1152.0);
  EXPECT_DOUBLE_EQ(f.main->max_size()->second, 720.0);
  EXPECT_TRUE(f.shell.dialogs().empty());
  EXPECT_TRUE(f.logged.empty());
}

// A refused bind does not fail the hook. The hook succeeds, logs the text, hides the main window
// and shows the text in a dialog, and exit code 0 is set only from the dialog's close callback.
TEST(SetupHook, RefusedBindShowsTheTextAndExitsZeroWhenClosed) {
  const std::string texts[] = {
      "Mivra is already open. Close the other copy and try again.",
      "Mivra's connection port is already in use. Close the app using it and try again.",
  };
  for (const auto& text : texts) {
    Fixture f;
    ASSERT_TRUE(setup_hook(f.shell, f.state, f.steps(fail(text))));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"bind"}));  // nothing else starts
    EXPECT_FALSE(f.state.queue().has_value());
    EXPECT_EQ(f.logged, (std::vector<std::string>{text}));
    EXPECT_EQ(f.main->requests(), (std::vector<std::string>{"hide"}));
    ASSERT_EQ(f.shell.dialogs().size(), 1u);
    EXPECT_EQ(f.shell.dialogs()[0].title, "Mivra could not open");
    EXPECT_EQ(f.shell.dialogs()[0].message, text);
    EXPECT_FALSE(f.shell.exit_status().has_value());  // only once the dialog is closed
    f.shell.dialogs()[0].on_closed();
    EXPECT_EQ(f.shell.exit_status(), 0);
  }
}

// Neither a refused hide nor a shell with no main window stops the dialog. The bare shell reuses
// f's steps, which still record into f's calls.
TEST(SetupHook, RefusedBindWithoutWindowOrWithFailingHideStillShowsTheDialog) {
  Fixture f;
  f.main->refuse("hide", "cannot hide");
  ASSERT_TRUE(setup_hook(f.shell, f.state, f.steps(fail("taken"))));
  EXPECT_EQ(f.shell.dialogs().size(), 1u);

  FakeShell bare;
  AppState state;
  ASSERT_TRUE(setup_hook(bare, state, f.steps(fail("taken"))));
  EXPECT_EQ(bare.dialogs().size(), 1u);
}

// Each block makes one step after the bind fail and expects the hook to return that step's own
// error text.
TEST(SetupHook, FailuresAfterTheBindFailTheHookWithTheirText) {
  {
    Fixture f;
    Status status = setup_hook(f.shell, f.state, f.steps({}, false));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Unsupported browser session");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"bind", "queue"}));  // no bridge thread
    EXPECT_FALSE(f.state.queue().has_value());
  }
  {
    Fixture f;
    Status status = setup_hook(f.shell, f.state, f.steps({}, true, fail("settings unreadable")));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "settings unreadable");
    // The size limit runs after desktop setup, so a desktop failure leaves no maximum size set.
    EXPECT_FALSE(f.main->max_size().has_value());
  }
  {
    Fixture f;
    // A monitor lookup that fails fails the hook, unlike a lookup that simply finds no monitor.
    f.main->set_monitor(fail("no display"));
    Status status = setup_hook(f.shell, f.state, f.steps());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no display");
  }
  {
    Fixture f;
    f.main->set_monitor(std::optional<Monitor>(Monitor{1920, 1080, 1.0}));
    f.main->refuse("set_max_size", "refused");
    Status status = setup_hook(f.shell, f.state, f.steps());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "refused");
  }
}

// A window with no monitor, or no main window at all, gets no size limit, while setup still
// succeeds and the queue is still registered.
TEST(SetupHook, NoMonitorOrNoWindowMeansNoLimit) {
  Fixture f;
  ASSERT_TRUE(setup_hook(f.shell, f.state, f.steps()));  // the fake reports no monitor
  EXPECT_FALSE(f.main->max_size().has_value());

  FakeShell bare;
  AppState state;
  ASSERT_TRUE(setup_hook(bare, state, f.steps()));
  EXPECT_TRUE(state.queue().has_value());
}

TEST(SetupHook, MaximumSizeIsNinetyPercentOfTheLogicalMonitor) {
  struct Case {
    Monitor monitor;
    double width;
    double height;
  };
  // For example, 3000x2000 at scale 1.5 is 2000x1333.33 logical, and 0.9 of that is 1800x1200.
  const Case cases[] = {
      {{2560, 1600, 2.0}, 1152.0, 720.0},
      {{1920, 1080, 1.0}, 1728.0, 972.0},
      {{3000, 2000, 1.5}, 1800.0, 1200.0},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    auto main = std::make_shared<FakeWindow>();
    main->set_monitor(std::optional<Monitor>(c.monitor));
    shell.put("main", main);
    ASSERT_TRUE(limit_window_size(shell));
    ASSERT_TRUE(main->max_size().has_value());
    EXPECT_DOUBLE_EQ(main->max_size()->first, c.width);
    EXPECT_DOUBLE_EQ(main->max_size()->second, c.height);
  }
}

// Unlike a refused bind, a failed start sets exit status 1 once the dialog is dismissed.
TEST(SetupHook, FailedStartIsLoggedShownAndExitsNonZero) {
  FakeShell shell;
  auto main = std::make_shared<FakeWindow>();
  shell.put("main", main);
  std::vector<std::string> logged;
  report_failed_start(shell, "Unsupported browser session",
                      [&](std::string_view text) { logged.emplace_back(text); });
  EXPECT_EQ(logged, (std::vector<std::string>{"Unsupported browser session"}));
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"hide"}));
  ASSERT_EQ(shell.dialogs().size(), 1u);
  EXPECT_EQ(shell.dialogs()[0].title, "Mivra could not open");
  EXPECT_EQ(shell.dialogs()[0].message, "Unsupported browser session");
  shell.dialogs()[0].on_closed();
  EXPECT_EQ(shell.exit_status(), 1);
}

}  // namespace
}  // namespace app
