// Kill the application at every point where it commits something, start it
// again, and check that nothing was lost or left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "jobs/work_item.h"
#include "store/base/paths.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/probe.h"

namespace {

namespace fs = std::filesystem;

// Plain cut requests; check_invariants expects each one to end as three separate clips.
const std::vector<std::string> REQUESTS = {"cut-a", "cut-b"};
// The joined request goes first, so the first publish steps reached are its own.
const std::vector<std::string> WITH_JOINED = {"joined-j", "cut-b"};
// A joined request sits between two plain ones, so random kills can land in either kind of
// publish.
const std::vector<std::string> CHAOS_REQUESTS = {"cut-a", "joined-c", "cut-b"};

// Joined requests are told apart only by this name prefix. check_invariants expects one artifact
// of about 4.5 s from them, where plain requests give three clips of 1.5 s.
bool is_joined(const std::string& request) {
  return request.starts_with("joined-");
}

// The command's output is discarded; only a zero exit status from system() counts as success.
bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Builds a 7 s clip with a video and an audio track, so the crashed run and the restart cut the
// same source.
fs::path make_source(const fs::path& folder) {
  const fs::path source = folder / "source.mp4";
  const bool made = run_quietly(
      "ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 7 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
      source.string() + "'");
  EXPECT_TRUE(made) << "ffmpeg could not make the source video";
  return source;
}

// Forks and execs the crash child, passing the source and the request ids as arguments. Returns
// the child's pid to the parent.
pid_t start_child(const fs::path& source, const std::vector<std::string>& requests,
                  const std::string& crash_at) {
  const pid_t pid = ::fork();
  // Only the child runs this block. It leaves through execv or, if that fails, through _exit(127),
  // so it never returns into the test's own code.
  if (pid == 0) {
    // An empty crash_at removes the variable, so a value inherited from the environment cannot
    // make the clean run crash.
    if (crash_at.empty()) {
      ::unsetenv("MIVRA_CRASH_AT");
    } else {
      ::setenv("MIVRA_CRASH_AT", crash_at.c_str(), 1);
    }
    std::vector<std::string> args = {JOBS_CRASH_CHILD, source.string()};
    args.insert(args.end(), requests.begin(), requests.end());
    std::vector<char*> argv;
    // execv needs mutable char pointers ending in a null entry. They point into args, which lives
    // until execv replaces the process.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Blocks until the child ends and returns the raw wait status for the W* macros. The status stays
// 0 if waitpid fails.
int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Turns a wait status into words for assertion messages.
std::string describe(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// No process anywhere still names a file of this test's home.
bool tools_of(const fs::path& home) {
  // Scans /proc for processes other than this one and returns true as soon as any command line
  // contains the home path. If /proc cannot be read, the loop runs zero times and the result is
  // false.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are process folders; the rest of /proc is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    // cmdline separates arguments with NUL bytes, so a path inside one argument still matches. A
    // process that has exited by now reads as empty and does not match.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (text.find(home.string()) != std::string::npos) return true;
  }
  return false;
}

// Each joined request's file lies once in the output folder, under its first
// name, and is the one its job recorded.
void check_joined_files(const fs::path& output, const std::vector<models::JobRecord>& jobs) {
  // For each joined job, every entry starting with the request's "clips" name is collected. A
  // second copy under another name would make the list longer than the single recorded path.
  for (const models::JobRecord& job : jobs) {
    if (!is_joined(job.batch.request_id)) continue;
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(output)) {
      if (entry.path().filename().string().starts_with(job.batch.request_id + " clips")) {
        copies.push_back(entry.path().string());
      }
    }
    const std::string recorded = (output / (job.batch.request_id + " clips.mp4")).string();
    EXPECT_EQ(copies, std::vector<std::string>{recorded}) << job.batch.request_id;
    ASSERT_EQ(job.artifacts.size(), 1u) << job.batch.request_id;
    EXPECT_EQ(job.artifacts.front().path, recorded);
  }
}

// The end state after a crash and restart has one completed row per request and no extra rows, and
// no two jobs share a clip. Each clip probes to its expected length. The output has no staging
// entries, duplicates or unclaimed files, and no pending files sit beside the database. No tool
// process is left, and the outbox holds only completed telemetry.
void check_invariants(const fs::path& home, const std::vector<std::string>& requests) {
  const fs::path output = jobs::default_output_dir();
  database::Database db = database::Database::open(jobs::default_database_path()).value();
  const std::vector<models::JobRecord> jobs = db.list().value();

  // Counting rows per request catches a request inserted twice after the restart sends it again.
  std::map<std::string, int> rows;
  for (const models::JobRecord& job : jobs) ++rows[job.batch.request_id];
  for (const std::string& request : requests) EXPECT_EQ(rows[request], 1) << "rows of " << request;
  EXPECT_EQ(jobs.size(), requests.size());

  std::set<std::string> clips;
  for (const models::JobRecord& job : jobs) {
    EXPECT_EQ(job.status, models::JobStatus::Completed)
        << job.batch.request_id << ": " << job.error.value_or("");
    // Three cuts of 1.5 s each, as separate clips or one joined file.
    const bool joined = is_joined(job.batch.request_id);
    EXPECT_EQ(job.artifacts.size(), joined ? 1u : 3u) << job.batch.request_id;
    for (const models::Artifact& artifact : job.artifacts) {
      // insert() returns false for a path already seen, so two jobs claiming one file fail here.
      EXPECT_TRUE(clips.insert(artifact.path).second) << "two jobs claim " << artifact.path;
      Result<double> seconds = tool_runtime::probe::duration(artifact.path);
      ASSERT_TRUE(seconds) << artifact.path << ": " << seconds.error();
      EXPECT_NEAR(*seconds, joined ? 4.5 : 1.5, 0.3) << artifact.path;
    }
  }
  check_joined_files(output, jobs);
  std::error_code ec;
  // Errors end the walk instead of throwing: a failed increment sets ec and stops the loop.
  for (auto it = fs::recursive_directory_iterator(output, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    EXPECT_FALSE(name.starts_with(".mivra-")) << "leftover " << it->path();
    EXPECT_EQ(name.find(" (2)"), std::string::npos) << "duplicate " << it->path();
    if (it->is_regular_file()) {
      // Every regular file left in the output must be an artifact that some job recorded.
      EXPECT_TRUE(clips.contains(it->path().string())) << "unclaimed " << it->path();
    }
  }
  for (const auto& entry : fs::directory_iterator(jobs::default_database_path().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pending-"))
        << "leftover " << entry.path();
  }
  EXPECT_FALSE(tools_of(home)) << "a tool of the killed run is still running";
  Result<std::vector<database::PendingTelemetry>> outbox = db.pending_telemetry();
  ASSERT_TRUE(outbox) << outbox.error();
  for (const database::PendingTelemetry& entry : *outbox) {
    // Each telemetry payload must hold exactly 23 entries and a completed status.
    EXPECT_EQ(entry.payload.size(), 23u) << entry.payload_json;
    EXPECT_EQ(entry.payload["status"], "completed") << entry.payload_json;
  }
}

// Kills the first run at the point, restarts, and checks the end state.
void crash_then_restart(const std::vector<std::string>& requests, const std::string& point) {
  test_support::ScopedHome home;
  const fs::path source = make_source(home.root());
  // The first run gets the crash point. Death by SIGKILL shows the point was reached; any other
  // ending fails the test.
  const int crashed = wait_child(start_child(source, requests, point));
  ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL)
      << "the run never reached " << point;
  // The extension sends its requests again after the restart.
  const int finished = wait_child(start_child(source, requests, ""));
  // The second run has no crash point and must exit 0 after finishing the resent requests.
  ASSERT_TRUE(WIFEXITED(finished) && WEXITSTATUS(finished) == 0) << describe(finished);
  check_invariants(home.root(), requests);
}

// Parameter values become test names, which accept only letters, digits and underscores, so '-'
// and '#' become '_'.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (c == '-' || c == '#') c = '_';
  }
  return name;
}

class CrashPoint : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashPoint, RestartLosesNothing) {
  crash_then_restart(REQUESTS, GetParam());
}

// Each crash point runs as its own test over the same two plain requests, in a fresh home.
INSTANTIATE_TEST_SUITE_P(Points, CrashPoint,
                         ::testing::Values("after-insert", "after-pending-write",
                                           "after-range-marker", "publish-list", "publish-rename#2",
                                           "completion-marker", "after-batch", "after-store-update",
                                           "during-cleanup", "after-range-marker#5"),
                         test_name);

// The joined file's publish steps: before its move, after it, after the
// marker, and after the run before its job recorded the result.
class JoinedCrashPoint : public ::testing::TestWithParam<std::string> {};

// The joined request comes first, so its publish steps are the ones these points hit.
// check_joined_files then requires a single copy under its first name.
TEST_P(JoinedCrashPoint, RestartPublishesTheJoinedFileOnce) {
  crash_then_restart(WITH_JOINED, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Points, JoinedCrashPoint,
                         ::testing::Values("publish-list", "publish-rename", "completion-marker",
                                           "after-batch"),
                         test_name);

// Six runs in the same home are each killed after a random 30 to 1500 ms, and then one run goes to
// the end. The seed appears in every failure message.
TEST(Chaos, RandomKillsThenOneCleanRun) {
  test_support::ScopedHome home;
  const fs::path source = make_source(home.root());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> after_ms(30, 1500);
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = start_child(source, CHAOS_REQUESTS, "");
    // The random delay puts kills at varied points of the work, not only at named commit points.
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
  }
  const int finished = wait_child(start_child(source, CHAOS_REQUESTS, ""));
  ASSERT_TRUE(WIFEXITED(finished) && WEXITSTATUS(finished) == 0) << describe(finished);
  check_invariants(home.root(), CHAOS_REQUESTS);
}

}  // namespace
