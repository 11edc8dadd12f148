// A batch killed mid-run resumes where its files say; a cancelled batch kills
// its tools and publishes nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "processor/cancellation/cancellation.h"
#include "processor/pipeline.h"
#include "tests/support/media_fixture.h"
#include "tests/support/processes.h"
#include "tool_runtime/probe.h"

namespace {

using test_support::process_gone;
using test_support::wait_until;

using namespace media_fixture;

// Live processes whose command line mentions `needle`.
std::vector<pid_t> processes_mentioning(const std::string& needle) {
  // Walks /proc and reads each process's cmdline. A needle that spans two arguments is not
  // matched, because cmdline separates its arguments with NUL bytes.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Skips entries such as "self" that are not process ids, so the stoi below only ever sees
    // digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    const pid_t pid = std::stoi(name);
    if (cmdline.find(needle) != std::string::npos && !process_gone(pid)) found.push_back(pid);
  }
  return found;
}

// Collects the range ids whose markers are in `staging`. Each marker name is the id followed by
// the suffix that range_marker_name gives for an empty id.
std::set<std::string> markers_in(const fs::path& staging) {
  std::set<std::string> ids;
  std::error_code ec;
  // With the error_code overload, a staging folder that does not exist yet gives an empty set
  // instead of throwing.
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    const std::string name = entry.path().filename();
    const std::string suffix = processor::range_marker_name("");
    // A name that is only the suffix would give an empty id, so it is skipped.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      ids.insert(name.substr(0, name.size() - suffix.size()));
    }
  }
  return ids;
}

// The 7 s source gives cuts a (0–1 s), b (0.5–6.5 s) and c (2–6 s). The short cut "a" usually
// finishes well before the long ones, which leaves time to kill the run midway.
TEST(PipelineKillTest, RerunAfterSigkillRedoesOnlyUnfinishedCuts) {
  test_support::TempDir media;
  make_media(media / "long.mp4", 7.0);
  test_support::TempDir out;
  const auto batch = local_batch(
      media / "long.mp4", {range("a", 0, 1000), range("b", 500, 6500), range("c", 2000, 6000)},
      models::BatchOutput::Separate, "killed");
  const fs::path staging = out / ".mivra-killed";

  // The batch runs in a forked child, so SIGKILL ends it without destructors, cleanup or a chance
  // to write anything more.
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    auto result =
        processor::process_batch_with_methods(batch, out.path(), nullptr, nullptr, nullptr);
    // _exit skips the child's atexit handlers and the test framework's teardown, which belong to
    // the parent.
    _exit(result ? 0 : 1);
  }
  // The kill comes only once at least one cut has written its marker, so the rerun has something
  // to reuse.
  const bool marked =
      wait_until([&] { return !markers_in(staging).empty(); }, std::chrono::seconds(60));
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  ASSERT_TRUE(marked) << "no range marker appeared";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch finished before it could be killed";

  // Its ffmpeg died with it: nothing keeps writing into the staging folder.
  EXPECT_TRUE(wait_until([&] { return processes_mentioning(staging.string()).empty(); },
                         std::chrono::seconds(10)));
  // This is read after every ffmpeg writing into staging has gone, so the set of finished cuts can
  // no longer grow.
  const auto finished = markers_in(staging);
  EXPECT_FALSE(fs::exists(staging / "publish.json"));

  Recorder recorder;
  const auto result = processor::process_batch_with_methods(
      batch, out.path(), recorder.progress(), recorder.range_progress(), recorder.method());
  ASSERT_TRUE(result) << result.error().display();
  for (const auto& r : batch.ranges) {
    // A cut is cut again only when it has no marker, so the rerun redoes exactly the unfinished
    // cuts.
    EXPECT_EQ(recorder.was_acquired(r.id), !finished.contains(r.id)) << r.id;
  }
  ASSERT_EQ(result->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto seconds = tool_runtime::probe::duration((*result)[i].path);
    ASSERT_TRUE(seconds) << seconds.error();
    const auto& r = batch.ranges[i];
    // Each output lies within 0.25 s of its range, for example 6.0 s for b.
    EXPECT_NEAR(*seconds, static_cast<double>(r.end_ms - r.start_ms) / 1000.0, 0.25);
  }
  // A successful rerun removes the staging folder.
  EXPECT_FALSE(fs::exists(staging));
}

TEST(PipelineCancelTest, CancelKillsTheToolsAndPublishesNothing) {
  test_support::TempDir media;
  make_media(media / "source.mp4", 2.0);
  // An ffmpeg that starts a helper of its own and never finishes.
  test_support::TempDir bin;
  const fs::path pids = bin / "pids";
  fs::create_directory(pids);
  // The script starts a 60 s background sleep and writes its pid to pids/<ffmpeg pid>. It writes a
  // temporary file and renames it, so the reader never sees a half-written pid. `wait` then keeps
  // this ffmpeg alive.
  test_support::write_file(bin / "ffmpeg", "#!/bin/sh\nsleep 60 &\necho $! > " + pids.string() +
                                               "/$$.tmp\nmv " + pids.string() + "/$$.tmp " +
                                               pids.string() + "/$$\nwait\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  test_support::ScopedEnv path("PATH",
                               (bin.path().string() + ":" + (old_path ? old_path : "")).c_str());

  test_support::TempDir out;
  const auto batch = local_batch(media / "source.mp4", {range("a", 0, 1000), range("b", 0, 1000)});
  processor::Cancellation job;
  std::optional<processor::ProcessResult<std::vector<models::Artifact>>> result;
  // enter blocks until the batch returns, so it runs on a worker thread while this thread watches
  // and cancels.
  std::thread worker([&] {
    result = job.enter([&] {
      return processor::process_batch_with_methods(batch, out.path(), nullptr, nullptr, nullptr);
    });
  });
  // The run has started once both scripts have written a helper pid and the job tracks two
  // processes, one for each cut of the first chunk.
  const bool started = wait_until(
      [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(pids)) ++count;
        return count == 2 && job.processes().size() == 2;
      },
      std::chrono::seconds(20));
  std::vector<pid_t> tools = job.processes();
  std::vector<pid_t> helpers;
  for (const auto& e : fs::directory_iterator(pids)) {
    std::ifstream in(e.path());
    pid_t pid = 0;
    in >> pid;
    helpers.push_back(pid);
  }
  // cancel reports true here because nothing is being published yet.
  EXPECT_TRUE(job.cancel());
  worker.join();
  // These asserts come after join, because returning with a joinable std::thread would call
  // std::terminate.
  ASSERT_TRUE(started);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  // The killed ffmpeg reports its own (empty) failure; the job's owner reads the
  // cancelled flag to tell a cancel from a failure.
  EXPECT_TRUE(result->error().is_cancelled() ||
              result->error().kind() == processor::ProcessError::Kind::Failed)
      << result->error().display();
  for (pid_t pid : tools)
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5)));
  // The helpers were started by ffmpeg itself, not by the job, so the cancel must reach them as
  // well.
  for (pid_t pid : helpers) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5))) << pid;
  }
  EXPECT_TRUE(visible_entries(out.path()).empty());
  // Neither a visible output nor a completion marker is left behind.
  EXPECT_FALSE(fs::exists(out / ".mivra-req-1.completed.json"));
  // A cancelled job starts nothing more.
  const auto again = job.enter([&] {
    return processor::process_batch_with_methods(batch, out.path(), nullptr, nullptr, nullptr);
  });
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_cancelled());
}

// An ffmpeg stand-in that hangs in the join after writing part of the
// joined file; every other run is the real ffmpeg's.
class JoinTest : public testing::Test {
 protected:
  // The script matches any run whose arguments mention "concat". It writes "partial" to the last
  // argument, the output, and then execs sleep so the tracked pid is the one that hangs.
  void SetUp() override {
    make_media(media_ / "source.mp4", 2.0);
    const char* old = std::getenv("PATH");
    const std::string old_path = old ? old : "";
    test_support::write_file(bin_ / "ffmpeg",
                             "#!/bin/sh\ncase \"$*\" in *concat*)\n"
                             "  for a in \"$@\"; do last=\"$a\"; done\n"
                             "  echo partial > \"$last\"\n  exec sleep 60;;\nesac\n"
                             "PATH='" +
                                 old_path + "' exec ffmpeg \"$@\"\n");
    fs::permissions(bin_ / "ffmpeg", fs::perms::owner_all);
    path_.emplace("PATH", (bin_.path().string() + ":" + old_path).c_str());
  }
  // Two adjacent one-second cuts of a 2 s source, joined into one file.
  models::CaptureBatch batch() const {
    return local_batch(media_ / "source.mp4", {range("a", 0, 1000), range("b", 1000, 2000)},
                       models::BatchOutput::Combined);
  }

  test_support::TempDir bin_, media_, out_;
  std::optional<test_support::ScopedEnv> path_;
};

TEST_F(JoinTest, CancelWhileJoiningKillsTheJoinAndKeepsNoPartialFile) {
  const fs::path joined = out_ / ".mivra-req-1" / "joined.mp4";
  processor::Cancellation job;
  std::optional<processor::ProcessResult<std::vector<models::Artifact>>> result;
  std::thread worker([&] {
    result = job.enter([&] {
      return processor::process_batch_with_methods(batch(), out_.path(), nullptr, nullptr, nullptr);
    });
  });
  // The join is underway once joined.mp4 exists and a tool process is tracked. By then the cuts
  // have finished, so the tracked process is the hanging join.
  const bool joining = wait_until([&] { return fs::exists(joined) && !job.processes().empty(); },
                                  std::chrono::seconds(60));
  const std::vector<pid_t> tools = job.processes();
  EXPECT_TRUE(job.cancel());
  worker.join();
  ASSERT_TRUE(joining) << "the join never started";
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  for (pid_t pid : tools)
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5)));
  // The partial joined file is removed, and no publish list was written.
  EXPECT_FALSE(fs::exists(joined));
  EXPECT_FALSE(fs::exists(out_ / ".mivra-req-1" / "publish.json"));
  EXPECT_TRUE(visible_entries(out_.path()).empty());
}

// A real combined run finishes inside enter. The job then stays in the publishing state, so a late
// cancel is refused and the published file stays.
TEST(JoinPublishTest, AJoinedFileBeingPublishedCannotBeCancelled) {
  test_support::TempDir media, out;
  make_media(media / "source.mp4", 2.0);
  const auto batch =
      local_batch(media / "source.mp4", {range("a", 0, 1000), range("b", 1000, 2000)},
                  models::BatchOutput::Combined);
  processor::Cancellation job;
  const auto result = job.enter([&] {
    return processor::process_batch_with_methods(batch, out.path(), nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(job.publishing());
  EXPECT_FALSE(job.cancel());
  EXPECT_EQ(visible_entries(out.path()), std::vector<std::string>{"Talk clips.mp4"});
}

}  // namespace
