// Starting tools: process groups, descriptor hygiene, standard input, failure
// texts and ffmpeg progress.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "processor/cancellation/cancellation.h"
#include "processor/job_tools.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/tools.h"

namespace {

using test_support::process_gone;
using test_support::read_pid;
using test_support::wait_until;

using processor::ProcessError;
using tool_runtime::Command;

Command shell(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}};
}

// Writes an executable shell script.
std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
  test_support::write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(ParseFfmpegProgressTest, Table) {
  struct Case {
    const char* line;
    std::uint64_t duration_ms;
    std::optional<std::uint8_t> percent;
  };
  const Case cases[] = {
      {"  progress=end  ", 10'000, 100},
      {"progress=end", 0, 100},
      {"progress=continue", 10'000, std::nullopt},
      {"out_time_us=N/A", 10'000, std::nullopt},
      {"out_time_us=", 10'000, std::nullopt},
      {"out_time_us=+", 10'000, std::nullopt},
      {"out_time_us=+5000000", 10'000, 50},
      {"out_time_us=5000000", 10'000, 50},
      {"out_time_us=-5", 10'000, std::nullopt},
      {"out_time_us=999", 1'000, 0},
      {"out_time_us=20000000", 10'000, 100},
      {"out_time_us=5000000", 0, std::nullopt},
      {"out_time_us=18446744073709551616", 10'000, std::nullopt},
      {"out_time_us=18446744073709551615", 10'000, 100},
      {"out_time_us=12a", 10'000, std::nullopt},
      {"out_time_ms=5000000", 10'000, std::nullopt},
      {"frame=12", 10'000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processor::job_tools::parse_ffmpeg_progress(c.line, c.duration_ms), c.percent)
        << c.line;
  }
}

TEST(RunTest, FailureTextIsTrimmedStandardError) {
  struct Case {
    const char* script;
    std::optional<std::string> failure;
  };
  for (const auto& c : {Case{"printf '  error: bad url\\n' >&2; exit 1", "error: bad url"},
                        Case{"exit 1", ""}, Case{"echo out; echo noise >&2; exit 0", std::nullopt},
                        Case{"printf 'bad \\377 byte' >&2; exit 3", "bad \xEF\xBF\xBD byte"},
                        Case{"kill -9 $$", ""},
                        Case{"echo 'Error closing file /o/j.mp4: No space left on device' >&2",
                             "Error closing file /o/j.mp4: No space left on device"}}) {
    const auto result = processor::job_tools::run(shell(c.script));
    if (!c.failure) {
      EXPECT_TRUE(result) << c.script;
      continue;
    }
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error().kind(), ProcessError::Kind::Failed);
    EXPECT_EQ(result.error().display(), *c.failure) << c.script;
  }
}

TEST(RunTest, MissingToolIsAnOperatingSystemError) {
  const auto result = processor::job_tools::run(Command{"/nonexistent/tool", {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProcessError::Kind::Io);
  EXPECT_EQ(result.error().display(), "No such file or directory (os error 2)");

  const auto bare = processor::job_tools::run(Command{"mivra-no-such-tool", {}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().os_error(), ENOENT);
}

TEST(RunTest, NonExecutableToolIsRefused) {
  test_support::TempDir dir;
  test_support::write_file(dir / "tool", "#!/bin/sh\nexit 0\n");
  const auto result = processor::job_tools::run(Command{(dir / "tool").string(), {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), EACCES);
}

TEST(ToolHygieneTest, StandardInputIsDevNullAndNoDescriptorLeaks) {
  // A descriptor the application forgot to mark close-on-exec.
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(leaked, 57);
  auto output = tool_runtime::capture(
      Command{"/bin/sh", {"-c", "readlink /proc/$$/fd/0; exec ls /proc/self/fd"}});
  ::close(57);
  ASSERT_TRUE(output);
  std::istringstream lines(output->out);
  std::string stdin_target;
  std::getline(lines, stdin_target);
  EXPECT_EQ(stdin_target, "/dev/null");
  for (std::string fd; std::getline(lines, fd);) {
    // ls holds the folder it lists open; nothing else beyond 0-2 may exist.
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << "leaked descriptor " << fd;
  }
}

TEST(ToolHygieneTest, ToolStartsWithDefaultSignalsAndNothingBlocked) {
  // What an application commonly sets up: SIGPIPE ignored, a handler of its
  // own, a signal blocked on the thread that starts the tool.
  struct sigaction ignore {
  }, handle{}, old_pipe{}, old_usr1{}, old_usr2{};
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &handle, &old_usr2), 0);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

  auto output = tool_runtime::capture(Command{"/bin/cat", {"/proc/self/status"}});

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ASSERT_TRUE(output);
  EXPECT_NE(output->out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << output->out;
  EXPECT_NE(output->out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << output->out;
}

TEST(ToolHygieneTest, ToolLeadsItsOwnProcessGroup) {
  auto output = tool_runtime::capture(
      shell("echo $$; cut -d' ' -f5 /proc/$$/stat; cut -d' ' -f5 /proc/self/stat"));
  ASSERT_TRUE(output);
  std::istringstream lines(output->out);
  std::string pid, group, child_group;
  lines >> pid >> group >> child_group;
  EXPECT_EQ(pid, group);
  EXPECT_EQ(child_group, group);  // what the tool starts stays in its group
  EXPECT_NE(group, std::to_string(::getpgrp()));
}

TEST(ToolHygieneTest, ToolDiesWithTheProcessThatStartedIt) {
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    auto child =
        tool_runtime::start(shell("echo $$ > " + pid_file.string() + "; exec sleep 30"), {});
    if (!child) _exit(2);
    while (!std::filesystem::exists(pid_file) || std::filesystem::file_size(pid_file) == 0) {
      usleep(10'000);
    }
    _exit(0);  // without waiting: the tool must not outlive us
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const pid_t tool = read_pid(pid_file);
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(tool); }, std::chrono::seconds(10)));
}

TEST(ToolHygieneTest, TerminalOnStandardInputDoesNotStopTheTool) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // A session whose controlling terminal is on standard input, as when the
    // application is started from a shell.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(3);
    ::dup2(slave, 0);
    // cat would be stopped by SIGTTIN reading a terminal from a background group.
    auto result = processor::job_tools::run(Command{"cat", {}});
    _exit(result ? 0 : 1);
  }
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(helper, &status, WNOHANG) == helper; },
                                std::chrono::seconds(20));
  if (!ended) {
    ::kill(helper, SIGKILL);
    ::waitpid(helper, &status, 0);
  }
  ::close(master);
  ASSERT_TRUE(ended) << "the tool hung on the terminal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RunFfmpegProgressTest, ReportsPercentsAndKeepsOnlyErrorLines) {
  test_support::TempDir dir;
  const auto args_file = dir / "args";
  const auto tool = script(
      dir / "ffmpeg", "for a in \"$@\"; do echo \"$a\" >> " + args_file.string() +
                          "; done\n"
                          "printf 'frame=1\\nout_time_us=5000000\\nInvalid argument\\r\\n"
                          "x=y is not valid\\nout_time_us=N/A\\nprogress=end\\n' >&2\nexit 1\n");
  std::vector<std::optional<std::uint8_t>> percents;
  const auto result = processor::job_tools::run_ffmpeg_progress(
      Command{tool.string(), {"-i", "in", "out"}}, 10'000,
      [&](models::JobStage stage, std::optional<std::uint8_t> percent, auto bytes, auto height) {
        EXPECT_EQ(stage, models::JobStage::Processing);
        EXPECT_FALSE(bytes.has_value());
        EXPECT_FALSE(height.has_value());
        percents.push_back(percent);
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Invalid argument");
  EXPECT_EQ(percents, (std::vector<std::optional<std::uint8_t>>{50, 100}));
  EXPECT_EQ(test_support::read_file(args_file), "-i\nin\nout\n-progress\npipe:2\n-nostats\n");
}

TEST(RunFfmpegProgressTest, SuccessWithPlainLinesIsSuccess) {
  test_support::TempDir dir;
  const auto tool = script(dir / "ffmpeg", "echo 'just a note' >&2\nexit 0\n");
  EXPECT_TRUE(processor::job_tools::run_ffmpeg_progress(Command{tool.string(), {}}, 1000, nullptr));
}

TEST(RunFfmpegProgressTest, UnwrittenOutputIsAFailureDespiteSuccess) {
  test_support::TempDir dir;
  // What ffmpeg prints, exiting with success, when the disk fills up at the end.
  const auto tool =
      script(dir / "ffmpeg",
             "echo 'Error writing trailer of /o/x.mp4: No space left on device' >&2\n"
             "echo 'Error closing file /o/x.mp4: No space left on device' >&2\nexit 0\n");
  const auto result =
      processor::job_tools::run_ffmpeg_progress(Command{tool.string(), {}}, 1000, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Error writing trailer of /o/x.mp4: No space left on device\n"
            "Error closing file /o/x.mp4: No space left on device");
}

TEST(RunFfmpegProgressTest, InvalidTextDoesNotStopReadingBeforeTheEnd) {
  test_support::TempDir dir;
  // An undecodable line, then far more output than a pipe holds: a reader that
  // stopped early would kill the tool with SIGPIPE.
  const auto tool = script(dir / "ffmpeg",
                           "printf 'bad \\377\\376 line\\n' >&2\n"
                           "i=0; while [ $i -lt 4000 ]; do "
                           "echo \"out_time_us=${i}000 padding padding padding padding\" >&2; "
                           "i=$((i+1)); done\nexit 0\n");
  EXPECT_TRUE(processor::job_tools::run_ffmpeg_progress(Command{tool.string(), {}}, 1000, nullptr));
}

TEST(ResolveToolTest, BesideTheExecutableElseBareName) {
  test_support::TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto exe = bin / "mivra";
  test_support::write_file(exe, "");
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "ffmpeg"), "ffmpeg");
  test_support::write_file(bin / "ffmpeg", "");
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "ffmpeg"), bin / "ffmpeg");
  test_support::write_file(bin / "yt-dlp", "");
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "yt-dlp"), bin / "yt-dlp");
  // The yt-dlp release's Linux file name wins over the bare name beside.
  test_support::write_file(bin / "yt-dlp_linux", "");
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "yt-dlp"), bin / "yt-dlp_linux");
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "ffmpeg"), bin / "ffmpeg");
  std::filesystem::create_directory(bin / "ffprobe");  // a folder is not a tool
  EXPECT_EQ(tool_runtime::resolve_tool(exe, "ffprobe"), "ffprobe");
  EXPECT_EQ(tool_runtime::resolve_tool("", "ffmpeg"), "ffmpeg");
}

TEST(ProcessErrorTest, DisplayTexts) {
  EXPECT_EQ(ProcessError::message("Use 1\u201320 valid ranges").display(),
            "Use 1\u201320 valid ranges");
  EXPECT_EQ(ProcessError::failed("tool said no").display(), "tool said no");
  EXPECT_EQ(ProcessError::missing_output().display(), "Processor did not report an output file");
  EXPECT_EQ(ProcessError::cancelled().display(), "Download cancelled");
  EXPECT_EQ(ProcessError::io(ENOSPC).display(), "No space left on device (os error 28)");
  EXPECT_EQ(ProcessError::io(std::make_error_code(std::errc::permission_denied)).os_error(),
            EACCES);
}

TEST(ProcessErrorTest, LackOfSpaceIsReadFromTheErrnoOrTheToolsWords) {
  struct Case {
    const char* name;
    ProcessError error;
    bool lacks_space;
  };
  const Case cases[] = {
      {"own write, full disk", ProcessError::io(ENOSPC), true},
      {"own write, quota", ProcessError::io(EDQUOT), true},
      {"own write, error code",
       ProcessError::io(std::make_error_code(std::errc::no_space_on_device)), true},
      {"own write, file-size limit", ProcessError::io(EFBIG), false},
      {"own write, other", ProcessError::io(EIO), false},
      {"tool, full disk",
       ProcessError::failed("Error closing file /o/j.mp4: No space left on device"), true},
      {"tool, quota",
       ProcessError::failed("Error writing trailer of /o/x.mp3: Disk quota exceeded"), true},
      {"tool, other", ProcessError::failed("Invalid data found when processing input"), false},
      {"already named", ProcessError::out_of_space("/o"), true},
      // Ready-made sentences and stops never come from a disk.
      {"sentence", ProcessError::message("No space left on device"), false},
      {"cancelled", ProcessError::cancelled(), false},
      {"no output", ProcessError::missing_output(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.lacks_space(), c.lacks_space);
    const ProcessError shown = c.error.naming_folder("/home/ana/Clips");
    if (c.lacks_space) {
      EXPECT_EQ(shown.kind(), ProcessError::Kind::OutOfSpace);
      EXPECT_EQ(shown.display(),
                "Not enough disk space in /home/ana/Clips. Free some space, then retry.");
    } else {
      EXPECT_EQ(shown, c.error);
    }
  }
}

TEST(RunTest, ToolsFullDiskOutputIsALackOfSpace) {
  // What ffmpeg prints when the disk fills: mid-cut (failure exit) or at the end (success exit).
  for (const char* script_text :
       {"echo 'av_interleaved_write_frame(): No space left on device' >&2; exit 1",
        "echo 'Error closing file /o/v-1000.mp4: No space left on device' >&2; exit 0"}) {
    const auto result = processor::job_tools::run(shell(script_text));
    ASSERT_FALSE(result) << script_text;
    EXPECT_TRUE(result.error().lacks_space()) << script_text;
  }
  const auto other = processor::job_tools::run(shell("echo 'Conversion failed!' >&2; exit 1"));
  ASSERT_FALSE(other);
  EXPECT_FALSE(other.error().lacks_space());
}

}  // namespace
