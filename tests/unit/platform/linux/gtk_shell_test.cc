#include "platform/linux/gtk_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace platform {
namespace {

// Work another thread hands to the main thread once the shell's loop has
// ended (a command's late answer, say) waits unrun: GLib would run it on the
// calling thread when no thread holds the main context, and nothing but the
// main thread may touch GTK or WebKit.
TEST(GtkShell, WorkFromAnotherThreadAfterTheLoopNeverRunsOnThatThread) {
  auto built = GtkShell::create(ShellOptions{});
  ASSERT_TRUE(built) << built.error();
  GtkShell& shell = **built;
  const int status = shell.run(
      [&shell] {
        shell.exit(3);
        return false;
      },
      nullptr, nullptr);
  EXPECT_EQ(status, 3);

  struct Runs {
    std::atomic<int> on_main = 0;
    std::atomic<int> elsewhere = 0;
  };
  auto runs = std::make_shared<Runs>();
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread other([runs, main_thread] {
    run_on_main([runs, main_thread] {
      ++(std::this_thread::get_id() == main_thread ? runs->on_main : runs->elsewhere);
    });
  });
  other.join();
  EXPECT_EQ(runs->elsewhere.load(), 0);
  EXPECT_EQ(runs->on_main.load(), 0);  // queued for a loop that no longer runs
}

// While the main thread starts up, before its loop runs, the bridge may
// already ask for the window; that work waits for the main thread too (run on
// the bridge's thread, GTK would be driven from two threads at once).
TEST(GtkShell, WorkFromAnotherThreadDuringStartRunsOnTheMainThreadOnceTheLoopRuns) {
  auto built = GtkShell::create(ShellOptions{});
  ASSERT_TRUE(built) << built.error();
  GtkShell& shell = **built;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> on_main = 0;
  std::atomic<int> elsewhere = 0;
  const int status = shell.run(
      [&] {
        std::thread bridge([&] {
          run_on_main([&] {
            ++(std::this_thread::get_id() == main_thread ? on_main : elsewhere);
            shell.exit(5);
          });
        });
        bridge.join();
        EXPECT_EQ(on_main.load() + elsewhere.load(), 0) << "ran before the loop";
        return false;
      },
      nullptr, nullptr);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(on_main.load(), 1);
  EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
}  // namespace platform
