// A finished cut's duration and picture size are probed side by side, and a
// combined batch, whose clips carry no size, does not probe it at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "media_fixture.h"
#include "processor/pipeline.h"

namespace {

using namespace media_fixture;

// An ffprobe stand-in that logs when each probe of a staged clip starts and
// ends, holds it for a moment, and answers through the real ffprobe.
class ClipProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    make_media(source_dir_ / "source.mp4", 2.0);
    const char* old = std::getenv("PATH");
    const std::string old_path = old ? old : "";
    const std::string log = (bin_ / "log").string();
    test_support::write_file(
        bin_ / "ffprobe",
        "#!/bin/sh\nkind=''\nlast=''\nfor a in \"$@\"; do\n"
        "  case \"$a\" in format=duration) kind=duration;; stream=width,height) kind=size;; esac\n"
        "  last=\"$a\"\ndone\n"
        "case \"$last\" in */exports/*|*/ranges/*) ;; *) kind='';; esac\n"
        "if [ -n \"$kind\" ]; then echo \"start $kind\" >> '" +
            log +
            "'; sleep 0.3; fi\n"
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

TEST_F(ClipProbeTest, SizeIsProbedBesideTheDurationOnlyWhenClipsCarryIt) {
  struct Case {
    const char* name;
    models::BatchOutput mode;
    std::vector<std::string> lines;  // probes of the one staged clip, sorted
  };
  const Case cases[] = {
      {"separate",
       models::BatchOutput::Separate,
       {"end duration", "end size", "start duration", "start size"}},
      {"combined", models::BatchOutput::Combined, {"end duration", "start duration"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir out;
    std::error_code ignored;
    fs::remove(bin_ / "log", ignored);
    const auto result = processor::process_batch_with_methods(
        local_batch(source_dir_ / "source.mp4", {range("a", 0, 1000)}, c.mode), out.path(), nullptr,
        nullptr, nullptr);
    ASSERT_TRUE(result) << result.error().display();
    const auto lines = log_lines(bin_ / "log");
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.lines);
    if (c.mode == models::BatchOutput::Separate) {
      ASSERT_TRUE((*result)[0].width.has_value());
      EXPECT_EQ(*(*result)[0].width, 160u);
      // Each probe starts before the other has ended.
      auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
      };
      EXPECT_LT(at("start size"), at("end duration"));
      EXPECT_LT(at("start duration"), at("end size"));
    }
  }
}

}  // namespace
