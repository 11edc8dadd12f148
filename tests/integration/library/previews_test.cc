// Preview images made by the real ffmpeg, YouTube thumbnails from a loopback
// HTTPS server, and source previews through a fake yt-dlp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "library/previews.h"
#include "preview/images.h"
#include "preview/youtube_thumbnail.h"
#include "tests/support/desktop_handoff_fakes.h"
#include "tests/support/media_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tool_runtime/probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the error text of a failed result, or an empty string on success, so each row compares one
// string.
std::string error_of(const Result<std::string>& result) {
  return result ? std::string() : std::string(result.error());
}

// Each test gets a fresh home, a fake icon renderer, cache locks and a tool stop handle. media_ is
// built from home_, which is declared before it and so is initialised first.
class PreviewImagesTest : public ::testing::Test {
 protected:
  test_support::ScopedHome home_;
  test_support::FakeFileIcon icons_;
  preview::CacheLocks locks_;
  tool_runtime::Stop tools_;
  fs::path media_ = home_.root() / "media";
  void SetUp() override { fs::create_directories(media_); }
};

TEST_F(PreviewImagesTest, StoryboardIsMadeOncePerFileVersion) {
  const fs::path clip = media_ / "clip one.mp4";
  media_fixture::make_media(clip, 3.0);
  auto first = preview::storyboard(clip.string(), locks_, tools_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).parent_path(), preview::cache_dir() / "storyboards");
  EXPECT_EQ(tool_runtime::probe::dimensions(*first),
            (std::pair<std::uint32_t, std::uint32_t>{1024, 432}));
  EXPECT_FALSE(fs::exists(fs::path(*first).replace_extension(".part.jpg")));

  // A hit answers the same file without making it again.
  const auto made = fs::last_write_time(*first);
  // After the pause, a remade image would carry a later write time than the first one.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(preview::storyboard(clip.string(), locks_, tools_), *first);
  EXPECT_EQ(fs::last_write_time(*first), made);

  // A modified file is a new version with its own image.
  timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
  auto second = preview::storyboard(clip.string(), locks_, tools_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
}

// Each input must fail with its own message: a file that is not video, a FIFO refused before
// ffmpeg runs, and a missing path whose message is the OS error.
TEST_F(PreviewImagesTest, StoryboardRefusesWhatFfmpegCannotReadSafely) {
  const fs::path text = media_ / "notes.mp4";
  test_support::write_file(text, "not a video");
  const fs::path fifo = media_ / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> rows[] = {
      {text.string(), "Could not read video duration"},
      {fifo.string(), "Storyboard unavailable"},  // would hang ffmpeg under the lock
      {(media_ / "gone.mp4").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_EQ(error_of(preview::storyboard(path, locks_, tools_)), expected) << path;
  }
  // is_empty throws when the folder is missing, so this also expects the storyboards folder to
  // exist after the failures.
  EXPECT_TRUE(fs::is_empty(preview::cache_dir() / "storyboards"));
}

// A video gives a frame scaled to fit 160×90. Audio and a FIFO fall back to the file icon,
// rendered once per file and then served again. A failing icon renderer passes its error through.
TEST_F(PreviewImagesTest, DragImageIsASmallFrameElseTheIconKeptForThatFile) {
  const fs::path clip = media_ / "clip.mp4";
  media_fixture::make_media(clip, 1.0);
  auto frame = preview::drag_thumbnail(clip.string(), icons_, locks_, tools_);
  ASSERT_TRUE(frame) << frame.error();
  const auto size = tool_runtime::probe::dimensions(*frame);
  ASSERT_TRUE(size);
  EXPECT_LE(size->first, 160u);
  EXPECT_LE(size->second, 90u);
  // At least one side reaches its bound, so the frame fills the box along one side.
  EXPECT_TRUE(size->first == 160u || size->second == 90u);

  const fs::path song = media_ / "song.m4a";
  media_fixture::make_media(song, 1.0, false, true);
  const fs::path fifo = media_ / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {song, fifo}) {
    auto icon = preview::drag_thumbnail(path.string(), icons_, locks_, tools_);
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_TRUE(icon->ends_with(".icon.png")) << *icon;
    // Asked again, the icon answers at once.
    EXPECT_EQ(preview::drag_thumbnail(path.string(), icons_, locks_, tools_), *icon);
  }
  // The fake records each render. Two entries, not four, show the repeated calls were answered
  // without rendering.
  EXPECT_EQ(icons_.rendered(), (std::vector<fs::path>{song, fifo}));

  icons_.fail_with("File icon unavailable");
  const fs::path other = media_ / "other.m4a";
  test_support::write_file(other, "x");
  EXPECT_EQ(error_of(preview::drag_thumbnail(other.string(), icons_, locks_, tools_)),
            "File icon unavailable");
}

// A loopback HTTPS server playing the thumbnail host.
class ThumbnailServer {
 public:
  explicit ThumbnailServer(const fs::path& folder)
      : ca_(test_support::make_test_ca(folder, {"127.0.0.1"})),
        server_(ca_.server_cert.c_str(), ca_.server_key.c_str()) {
    // The id picks the reply: exactly the cap, one byte over, a declared length over the cap with
    // a short body, a redirect, an HTML body, a 404, or a 1.5 s delay. Any other id gets a small
    // JPEG reply.
    server_.Get(R"(/vi/([^/]+)/hqdefault\.jpg)", [this](const httplib::Request& req,
                                                        httplib::Response& res) {
      const std::string id = req.matches[1];
      {
        std::lock_guard lock(mutex_);
        // Handlers run on server threads, so the per-id hit count is guarded by the mutex.
        ++hits_[id];
      }
      std::string jpeg = "\xFF\xD8\xFF" + std::string(100, 'j');
      if (id == "exactcap000") {
        // The padding brings the body to exactly kThumbnailCap bytes; the next case makes it one
        // byte more.
        res.set_content(jpeg + std::string(preview::kThumbnailCap - jpeg.size(), 'x'),
                        "image/jpeg");
      } else if (id == "overcap0000") {
        res.set_content(jpeg + std::string(preview::kThumbnailCap + 1 - jpeg.size(), 'x'),
                        "image/jpeg");
      } else if (id == "declared000") {
        // Claims more than the cap, sends a little.
        res.set_content_provider(preview::kThumbnailCap + 10, "image/jpeg",
                                 [jpeg](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(jpeg.data(), jpeg.size());
                                   return false;
                                 });
      } else if (id == "redirect000") {
        res.set_redirect("/vi/okokokokoko/hqdefault.jpg");
      } else if (id == "notjpeg0000") {
        res.set_content("<html></html>", "text/html");
      } else if (id == "missing0000") {
        res.status = 404;
      } else if (id == "slowslowslo") {
        std::this_thread::sleep_for(1500ms);
        res.set_content(jpeg, "image/jpeg");
      } else {
        res.set_content(jpeg, "image/jpeg");
      }
    });
    // Binding to a port the OS chooses, before the listen thread starts, makes base() valid when
    // the constructor returns. The loop waits until the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return, so the thread can be joined.
  ~ThumbnailServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const fs::path& ca() const { return ca_.ca_cert; }
  int hits(const std::string& id) {
    std::lock_guard lock(mutex_);
    return hits_[id];
  }

 private:
  test_support::TestCa ca_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// Environment overrides send fetches to this server and make them trust its CA. Only the plain
// reply and the one exactly at the cap are cached. Every other id is refused, including one
// containing a slash.
TEST_F(PreviewImagesTest, YouTubeThumbnailsWithinTheCapFromTheRealHostOnly) {
  ThumbnailServer server(home_.root());
  test_support::ScopedEnv base("MIVRA_THUMBNAIL_BASE", server.base().c_str());
  test_support::ScopedEnv ca("MIVRA_TEST_CA", server.ca().c_str());

  const std::pair<std::string, bool> rows[] = {
      {"okokokokoko", true},  {"exactcap000", true},  {"overcap0000", false},
      {"declared000", false}, {"redirect000", false}, {"notjpeg0000", false},
      {"missing0000", false}, {"slowslowslo", false}, {"bad/id", false},
  };
  for (const auto& [id, cached] : rows) {
    const auto image = preview::youtube_drag_thumbnail(id, locks_);
    EXPECT_EQ(image.has_value(), cached) << id;
    if (image) {
      EXPECT_EQ(*image,
                (preview::cache_dir() / "drag-thumbnails" / ("youtube-" + id + ".jpg")).string());
    }
  }
  // A good cached thumbnail is never fetched again; a damaged one is replaced.
  EXPECT_TRUE(preview::youtube_drag_thumbnail("okokokokoko", locks_));
  // A single hit means the loop's fetch filled the cache and this call was answered from it.
  EXPECT_EQ(server.hits("okokokokoko"), 1);
  const fs::path cached = preview::cache_dir() / "drag-thumbnails" / "youtube-okokokokoko.jpg";
  // Overwriting the cache with bytes that are not a JPEG forces a second fetch, and the file is
  // replaced with the server's reply.
  test_support::write_file(cached, "not a jpeg");
  EXPECT_TRUE(preview::youtube_drag_thumbnail("okokokokoko", locks_));
  EXPECT_EQ(server.hits("okokokokoko"), 2);
  EXPECT_EQ(test_support::read_file(cached).substr(0, 3), "\xFF\xD8\xFF");
}

// A fake yt-dlp first on the search path, printing what the test set.
class FakeYtDlp {
 public:
  // Writes a shell script named yt-dlp into the folder and puts that folder before the saved PATH.
  // The override lasts as long as the object holds its ScopedEnv.
  FakeYtDlp(const fs::path& folder, const std::string& script)
      : path_(std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
    fs::create_directories(folder);
    const fs::path tool = folder / "yt-dlp";
    test_support::write_file(tool, "#!/bin/sh\n" + script + "\n");
    fs::permissions(tool, fs::perms::owner_all);
    env_ =
        std::make_unique<test_support::ScopedEnv>("PATH", (folder.string() + ":" + path_).c_str());
  }

 private:
  std::string path_;
  std::unique_ptr<test_support::ScopedEnv> env_;
};

// Each row's script prints fixed metadata. A 250-character title is cut to 200, a missing title
// becomes the default title with an empty url, and a null duration is refused as live. Output that
// is not JSON, or a failing exit, gives some non-empty error.
TEST_F(PreviewImagesTest, SourcePreviewOfYouTubeMetadata) {
  const std::string long_title(250, 'T');
  struct Row {
    std::string script;
    std::string expected;  // "title|duration|url" or the error
  };
  const Row rows[] = {
      {R"(echo '{"title":")" + long_title + R"(","duration":10,"url":"https://x/v"}')",
       std::string(200, 'T') + "|10|https://x/v"},
      {R"(echo '{"duration":12.5}')", "YouTube clip|12.5|"},
      {R"(echo '{"title":"Live","duration":null}')", "Live streams are not supported"},
      {R"(echo 'not json')", "ERROR"},
      {R"(echo 'ERROR: Private video. Sign in if you have been granted access' >&2; exit 1)",
       "ERROR"},
  };
  const models::Source source =
      models::Source::YouTube{"https://www.youtube.com/watch?v=abcdefghijk", {}};
  int n = 0;
  for (const auto& row : rows) {
    FakeYtDlp fake(home_.root() / ("bin" + std::to_string(++n)), row.script);
    auto preview = library::source_preview(source, processor::youtube::CookieBrowser{}, tools_);
    // "ERROR" marks rows that only require a failure with some message, not particular words.
    if (row.expected == "ERROR") {
      ASSERT_FALSE(preview) << row.script;
      EXPECT_FALSE(preview.error().empty());
      continue;
    }
    if (!preview) {
      EXPECT_EQ(preview.error(), row.expected) << row.script;
      continue;
    }
    // Joining the three fields lets one comparison cover them; through the stream, 10 prints as 10
    // and 12.5 as 12.5.
    std::ostringstream text;
    text << preview->title << "|" << preview->duration << "|" << preview->url;
    EXPECT_EQ(text.str(), row.expected) << row.script;
  }
}

// A local source takes its title from the source and its duration from the file. The fake yt-dlp
// would create the ran file, so its absence shows that no yt-dlp ran.
TEST_F(PreviewImagesTest, SourcePreviewOfALocalFileRunsNoYtDlp) {
  FakeYtDlp fake(home_.root() / "bin", "touch '" + (home_.root() / "ran").string() + "'");
  const fs::path clip = media_ / "clip.mp4";
  media_fixture::make_media(clip, 2.0);
  auto preview = library::source_preview(models::Source::Local{clip.string(), "My clip"},
                                         processor::youtube::CookieBrowser{}, tools_);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->title, "My clip");
  EXPECT_NEAR(preview->duration, 2.0, 0.1);
  EXPECT_EQ(preview->url, clip.string());
  EXPECT_FALSE(fs::exists(home_.root() / "ran"));
  // The written JSON must begin with the title, followed by the duration.
  EXPECT_EQ(
      json::write_text(library::to_ordered(*preview)).find(R"({"title":"My clip","duration":)"),
      0u);
}

}  // namespace
