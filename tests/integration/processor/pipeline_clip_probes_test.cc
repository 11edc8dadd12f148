// A finished cut's duration and picture size come from one ffprobe run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "processor/pipeline.h"
#include "tests/support/media_fixture.h"

namespace {

using namespace media_fixture;

// An ffprobe stand-in that logs when each probe of a staged clip starts and
// ends, by what it asks for, and answers through the real ffprobe.
class ClipProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    make_media(source_dir_ / "source.mp4", 2.0);
    const char* old = std::getenv("PATH");
    const std::string old_path = old ? old : "";
    const std::string log = (bin_ / "log").string();
    // The script sorts each probe by the entries it asks for: duration alone, size alone, or both,
    // which it calls "clip". It logs only when the last argument is a path under /exports/ or
    // /ranges/. It then runs the real ffprobe with the old PATH and exits with that probe's
    // status.
    test_support::write_file(
        bin_ / "ffprobe",
        "#!/bin/sh\nkind=''\nlast=''\nfor a in \"$@\"; do\n"
        "  case \"$a\" in format=duration) kind=duration;; stream=width,height) kind=size;;\n"
        "    stream=width,height:format=duration) kind=clip;; esac\n"
        "  last=\"$a\"\ndone\n"
        "case \"$last\" in */exports/*|*/ranges/*) ;; *) kind='';; esac\n"
        "if [ -n \"$kind\" ]; then echo \"start $kind\" >> '" +
            log +
            "'; fi\n"
            "PATH='" +
            old_path +
            "' ffprobe \"$@\"\nrc=$?\n"
            "if [ -n \"$kind\" ]; then echo \"end $kind\" >> '" +
            log + "'; fi\nexit $rc\n");
    fs::permissions(bin_ / "ffprobe", fs::perms::owner_all);
    path_.emplace("PATH", (bin_.path().string() + ":" + old_path).c_str());
  }

  test_support::TempDir bin_, source_dir_;
  std::optional<test_support::ScopedEnv> path_;
};

// Each mode must log exactly one combined probe of a staged clip, and no separate duration or size
// probe.
TEST_F(ClipProbeTest, AFinishedCutIsProbedOnceForItsDurationAndSize) {
  struct Case {
    const char* name;
    models::BatchOutput mode;
  };
  for (const auto& c : {Case{"separate", models::BatchOutput::Separate},
                        Case{"combined", models::BatchOutput::Combined}}) {
    SCOPED_TRACE(c.name);
    test_support::TempDir out;
    std::error_code ignored;
    // The log is removed between cases. The error_code overload keeps a missing log from throwing.
    fs::remove(bin_ / "log", ignored);
    const auto result = processor::process_batch_with_methods(
        local_batch(source_dir_ / "source.mp4", {range("a", 0, 1000)}, c.mode), out.path(), nullptr,
        nullptr, nullptr);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(log_lines(bin_ / "log"), (std::vector<std::string>{"start clip", "end clip"}));
    // The size is checked only for separate output, where the result is the probed cut itself.
    // 160×120 is the picture size make_media produces.
    if (c.mode == models::BatchOutput::Separate) {
      ASSERT_TRUE((*result)[0].width.has_value());
      EXPECT_EQ(*(*result)[0].width, 160u);
      EXPECT_EQ((*result)[0].height, 120u);
    }
  }
}

}  // namespace
