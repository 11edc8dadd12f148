#include <gtest/gtest.h>

#include "processor/youtube/command.h"
#include "processor/youtube/resolver.h"
#include "tests/support/temp_dir.h"

namespace processor::youtube {
namespace {

// Eleven characters from letters, digits, '_' and '-'. The rows with ten or twelve characters, or
// with '.' or '=' swapped in, expect no id, so both the length and the alphabet are enforced.
const std::string ID = "abcDEF12_-x";

// A nullopt id means the link must be refused.
struct IdCase {
  std::string link;
  std::optional<std::string> id;
};

class VideoId : public testing::TestWithParam<IdCase> {};

// The link is added to the failure message so a failing row names itself.
TEST_P(VideoId, Extracts) {
  EXPECT_EQ(video_id(GetParam().link), GetParam().id) << GetParam().link;
}

INSTANTIATE_TEST_SUITE_P(
    Links, VideoId,
    testing::Values(IdCase{"http://www.youtube.com/watch?v=" + ID, std::nullopt},
                    IdCase{"https://www.youtube.com/watch?t=5&v=" + ID, ID},
                    IdCase{"https://www.youtube.com/watch/?v=" + ID, std::nullopt},
                    IdCase{"https://youtube.com/shorts/" + ID + "?feature=share", ID},
                    IdCase{"https://youtube.com/embed/" + ID + "/extra", ID},
                    IdCase{"https://youtube.com/live/", std::nullopt},
                    IdCase{"https://youtu.be/" + ID, ID}, IdCase{"https://youtu.be//" + ID, ID},
                    IdCase{"https://youtu.be/" + ID + "/", std::nullopt},
                    IdCase{"https://www.m.youtube.com/watch?v=" + ID, ID},
                    IdCase{"https://m.www.youtube.com/watch?v=" + ID, std::nullopt},
                    IdCase{"https://music.youtube.com/watch?v=" + ID, ID},
                    IdCase{"https://gaming.youtube.com/watch?v=" + ID, std::nullopt},
                    IdCase{"https://youtube.com/watch?v=abcDEF12_-", std::nullopt},
                    IdCase{"https://youtube.com/watch?v=abcDEF12_-xy", std::nullopt},
                    IdCase{"https://youtube.com/watch?v=abcDEF12.-x", std::nullopt},
                    IdCase{"https://youtube.com/watch?v=abcDEF12=-x", std::nullopt},
                    IdCase{"HTTPS://WWW.YOUTUBE.COM/watch?v=" + ID, ID},
                    IdCase{"https://youtube.com/Watch?v=" + ID, std::nullopt},
                    IdCase{"https://youtube.com/watch?%76=" + ID, ID},
                    IdCase{"not a link", std::nullopt}));

// The key is "v2:<id>:<limit>", with "auto" when there is no limit. It depends only on the id, so
// different link forms of one video share a key. A link that is not YouTube gives no key.
TEST(CacheKey, VideoAndLimit) {
  EXPECT_EQ(cache_key("https://youtu.be/" + ID, 720), "v2:" + ID + ":720");
  EXPECT_EQ(cache_key("https://www.youtube.com/watch?v=" + ID, std::nullopt), "v2:" + ID + ":auto");
  EXPECT_EQ(cache_key("https://youtu.be/" + ID, 720),
            cache_key("https://youtube.com/watch?v=" + ID, 720));
  EXPECT_FALSE(cache_key("https://example.com/", 720));
}

// Without a limit the selector asks for the best video plus the best audio, or else the best
// single file. With a limit, both branches carry the same height cap.
TEST(FormatSelector, WithAndWithoutLimit) {
  EXPECT_EQ(format_selector(std::nullopt), "bv*+ba/b");
  EXPECT_EQ(format_selector(1080), "bv*[height<=1080]+ba/b[height<=1080]");
}

// An audio-only https m4a entry with vcodec "none". The abr value is what ranks audio entries.
json::Value audio(const char* id, double abr, const char* acodec = "mp4a.40.2") {
  return {{"format_id", id},  {"protocol", "https"}, {"ext", "m4a"},
          {"vcodec", "none"}, {"acodec", acodec},    {"abr", abr}};
}

// A video-only entry with acodec "none". The height is a json::Value so that a row can pass a
// floating 720.0.
json::Value video(const char* id, json::Value height, double tbr,
                  const char* vcodec = "avc1.64001F", const char* ext = "mp4",
                  const char* protocol = "https") {
  return {{"format_id", id},  {"protocol", protocol}, {"ext", ext}, {"vcodec", vcodec},
          {"acodec", "none"}, {"height", height},     {"tbr", tbr}};
}

// Returns format_id values in the order they were chosen, or an empty list when nothing was
// chosen. The comparison with V therefore checks order as well.
std::vector<std::string> ids(const std::optional<json::Value>& tracks) {
  std::vector<std::string> out;
  if (tracks) {
    for (const auto& f : *tracks) out.push_back(f["format_id"].get<std::string>());
  }
  return out;
}

TEST(CompatibleTracks, ChoosesByTheRules) {
  using V = std::vector<std::string>;
  auto doc = [](json::Value formats) { return json::Value{{"formats", std::move(formats)}}; };
  // Two audio entries at 128 tie, and the later one (a2) wins. The result lists video first, then
  // audio.
  EXPECT_EQ(
      ids(compatible_tracks(doc({audio("a1", 128), audio("a2", 128), video("v", 720, 1)}), {})),
      (V{"v", "a2"}));
  // Height ranks before bitrate, so v3 at 480 loses despite tbr 5000. Between the two 720 entries,
  // the higher tbr (1100) wins.
  EXPECT_EQ(ids(compatible_tracks(doc({video("v1", 720, 900), video("v2", 720, 1100),
                                       video("v3", 480, 5000), audio("a", 1)}),
                                  {})),
            (V{"v2", "a"}));
  // With a 1080 cap, the tallest allowed entry is vp9/webm. The whole choice fails rather than
  // stepping down to the 720 avc entry.
  EXPECT_FALSE(compatible_tracks(
      doc({video("vp9", 1080, 1, "vp9", "webm"), video("v", 720, 1), audio("a", 1)}), 1080));
  // A 720 cap rules out the vp9 entry, so the avc entry at 720 is chosen.
  EXPECT_EQ(
      ids(compatible_tracks(
          doc({video("vp9", 1080, 1, "vp9", "webm"), video("v", 720, 1), audio("a", 1)}), 720)),
      (V{"v", "a"}));
  // An opus audio track makes the whole choice fail, even though the video is usable.
  EXPECT_FALSE(compatible_tracks(doc({audio("a", 1, "opus"), video("v", 720, 1)}), {}));
  EXPECT_FALSE(compatible_tracks(
      doc({video("hls", 720, 1, "avc1.4d", "mp4", "m3u8_native"), audio("a", 1)}), {}));
  // Video with no audio track yields nothing.
  EXPECT_FALSE(compatible_tracks(doc({video("v", 720, 1)}), {}));
  EXPECT_EQ(ids(compatible_tracks(doc({audio("a", 1)}), {})), (V{"a"}));
  // The float height 720.0 makes that video entry unusable, so only the audio is returned.
  EXPECT_EQ(ids(compatible_tracks(doc({audio("a", 1), video("v", 720.0, 1)}), {})), (V{"a"}));
  // A formats value that is not an array yields nothing instead of throwing.
  EXPECT_FALSE(compatible_tracks(json::Value{{"formats", "x"}}, {}));
}

// Wraps each link as a requested_formats entry that holds only a url.
json::Value with_links(std::vector<std::string> links) {
  json::Value requested = json::Value::array();
  for (auto& link : links) requested.push_back({{"url", link}});
  return {{"requested_formats", requested}};
}

// Takes the earliest expire across all links (1500 rather than 2000). If any link lacks expire,
// the result is none. "%2B5" decodes to "+5" and reads as 5. Non-digits, a value too large to
// hold, or an empty list all give none.
TEST(LinkExpiry, EarliestOrNone) {
  const std::string base = "https://rr1.googlevideo.com/videoplayback?";
  EXPECT_EQ(link_expiry(with_links({base + "expire=2000", base + "a=1&expire=1500"})), 1500);
  EXPECT_FALSE(link_expiry(with_links({base + "expire=2000", base + "a=1"})));
  EXPECT_EQ(link_expiry(with_links({base + "expire=%2B5"})), 5);
  EXPECT_FALSE(link_expiry(with_links({base + "expire=12ab"})));
  EXPECT_FALSE(link_expiry(with_links({base + "expire=99999999999999999999"})));
  EXPECT_FALSE(link_expiry(json::Value{{"requested_formats", json::Value::array()}}));
}

// Each text goes to the sentence of the first rule it matches. "403 and 429" shows the 403 rule is
// checked before 429. "file 14035.part" shows the 403 rule matches those digits anywhere in the
// text. "Sign In" and "CONNECTION" show matching ignores case, and empty text gets the generic
// sentence.
TEST(DownloadError, FirstMatchingRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP Error 403 and 429", "YouTube media rejected (HTTP 403)"},
      {"HTTP Error 429: Too Many Requests", "YouTube rate limited the download (HTTP error 429)"},
      {"NSIG extraction failed", "YouTube signature challenge failed"},
      {"Sign In to confirm your age", "Sign in required for this video"},
      {"This video is age-restricted", "Sign in required for this video"},
      {"CONNECTION reset", "YouTube connection interrupted"},
      {"something else", "YouTube download failed"},
      {"file 14035.part", "YouTube media rejected (HTTP 403)"},
      {"", "YouTube download failed"},
  };
  // The text is attached so a failing row names itself.
  for (const auto& [text, sentence] : cases) EXPECT_EQ(download_error(text), sentence) << text;
}

// Matching ignores case. 503 and 429 count as transient, while 404 and 403 do not, and empty text
// is not.
TEST(Transient, Phrases) {
  EXPECT_TRUE(transient("Read TIMED OUT"));
  EXPECT_TRUE(transient("HTTP Error 503: Service Unavailable"));
  EXPECT_FALSE(transient("HTTP Error 404: Not Found"));
  EXPECT_FALSE(transient(""));
  EXPECT_TRUE(transient("Media range request failed"));
  EXPECT_TRUE(transient("Media range HTTP 429"));
  EXPECT_TRUE(transient("Media range HTTP 503"));
  EXPECT_FALSE(transient("Media range HTTP 403"));
  EXPECT_TRUE(transient("Networ\u212A unreachable"));  // Kelvin sign lower-cases to k
}

// Only ids from the browser table are accepted, and "" clears the choice. A refused id, including
// "Safari" in a different case or "none", returns the sentence and leaves the earlier id in place.
TEST(CookieBrowser, OnlyTableIds) {
  CookieBrowser cookies;
  EXPECT_EQ(cookies.id(), "");
  ASSERT_TRUE(cookies.set("vivaldi"));
  EXPECT_EQ(cookies.id(), "vivaldi");
  EXPECT_EQ(cookies.set("Safari").error(), "Unsupported browser session");
  EXPECT_EQ(cookies.set("none").error(), "Unsupported browser session");
  EXPECT_EQ(cookies.id(), "vivaldi");
  ASSERT_TRUE(cookies.set(""));
  EXPECT_EQ(cookies.id(), "");
}

// Whatever browser is set, the first four arguments stay the same. A set browser appends exactly
// two arguments, "--cookies-from-browser" and its id, at the end.
TEST(Command, CommonOptionsAndCookieOption) {
  test_support::ScopedHome home;
  CookieBrowser cookies;
  ASSERT_TRUE(cookies.set("firefox"));
  const auto with = command(cookies).args;
  ASSERT_TRUE(cookies.set(""));
  const auto without = command(cookies).args;
  ASSERT_GE(without.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(without.begin(), without.begin() + 4),
      (std::vector<std::string>{"--ignore-config", "--no-playlist", "--socket-timeout", "15"}));
  ASSERT_EQ(with.size(), without.size() + 2);
  EXPECT_EQ(with[with.size() - 2], "--cookies-from-browser");
  EXPECT_EQ(with.back(), "firefox");
}

// Sessions are found by profile folders under HOME and XDG_CONFIG_HOME. They come back in table
// order, not creation order, so chrome comes first even though its folder was made last. Each
// entry pairs an id with a display name.
TEST(BrowserSessions, ProfileFoldersInTableOrder) {
  test_support::ScopedHome home;
  EXPECT_TRUE(browser_sessions().empty());
  std::filesystem::create_directories(home.root() / ".mozilla/firefox");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  std::filesystem::create_directories(std::filesystem::path(config) / "vivaldi");
  std::filesystem::create_directories(std::filesystem::path(config) / "google-chrome");
  const auto found = browser_sessions();
  std::vector<std::string> found_ids;
  for (const auto& [id, name] : found) found_ids.push_back(id);
  EXPECT_EQ(found_ids, (std::vector<std::string>{"chrome", "firefox", "vivaldi"}));
  EXPECT_EQ(found[0].second, "Google Chrome");
}

}  // namespace
}  // namespace processor::youtube

namespace processor::youtube {
namespace {

// A "deno" first on the search path, answering its version check as told.
class DenoOnPath {
 public:
  // dir_ is declared before path_, so it is built first and its path is valid here. Prepending it
  // to PATH makes this script shadow any real deno.
  explicit DenoOnPath(const std::string& body)
      : path_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()) {
    test_support::write_file(dir_ / "deno", "#!/bin/sh\n" + body + "\n");
    // owner_all includes the execute bit, which the shell script needs in order to run.
    std::filesystem::permissions(dir_ / "deno", std::filesystem::perms::owner_all);
  }

 private:
  // Members are destroyed in reverse order, so PATH is restored before the folder is removed.
  test_support::TempDir dir_;
  test_support::ScopedEnv path_;
};

// Looks only at the value after the first "--js-runtimes". Stopping one short of the end keeps
// args[i + 1] in range, and a missing flag returns false.
bool has_js_runtime(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--js-runtimes") return args[i + 1].starts_with("deno:");
  }
  return false;
}

// A deno that prints a version and exits 0 is passed to the command as "deno:..." after
// "--js-runtimes".
TEST(Command, DenoThatAnswersIsOffered) {
  DenoOnPath deno("echo 'deno 2.0.0'; exit 0");
  EXPECT_TRUE(has_js_runtime(command(CookieBrowser{}).args));
}

// A deno that exits with an error, or never answers, is treated as if it were not installed.
TEST(Command, FailingOrHangingDenoCountsAsAbsent) {
  {
    DenoOnPath deno("exit 1");
    EXPECT_FALSE(has_js_runtime(command(CookieBrowser{}).args));
  }
  DenoOnPath deno("exec sleep 60");
  const auto started = std::chrono::steady_clock::now();
  // "exec sleep 60" would block for a minute, so finishing within 30 seconds shows the version
  // check has its own time limit.
  EXPECT_FALSE(has_js_runtime(command(CookieBrowser{}).args));
  // The check gives up after its short limit instead of waiting for deno.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace processor::youtube
