#include <gtest/gtest.h>

#include "jobs/cut_telemetry.h"
#include "jobs/work_item.h"
#include "processor/youtube/resolver.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"

namespace jobs {
namespace {

// Title and channel come from the media cache of the store, when a fresh entry
// is there; otherwise from the request.
TEST(MediaTelemetry, TakesTitleAndChannelFromAFreshCacheEntry) {
  test_support::ScopedHome home;
  database::Database db = database::Database::open(default_database_path()).value();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();

  models::CaptureBatch batch;
  batch.request_id = "cut-1";
  batch.source = models::Source::YouTube{"https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                         std::string("Own title")};
  batch.preset.quality_height = 720;
  batch.ranges = {models::ClipRange{"a", 0, 1000, models::MediaKind::Video}};
  const std::string key =
      processor::youtube::cache_key("https://www.youtube.com/watch?v=dQw4w9WgXcQ", 720).value();

  ASSERT_TRUE(
      db.save_media(key, json::Value{{"title", "Cached title"}, {"channel", std::string(250, 'c')}},
                    now, now + 3600));
  json::Value media = media_telemetry(batch, nullptr, &db);
  EXPECT_EQ(media["video_title"], "Cached title");
  EXPECT_EQ(media["channel_name"].get<std::string>(), std::string(200, 'c'));
  EXPECT_EQ(terminal_payload(batch, "cancelled", "Cut cancelled", &db)["source_url"],
            "https://www.youtube.com/watch?v=dQw4w9WgXcQ");

  // Links that expire within two minutes are not served: the request's own title.
  ASSERT_TRUE(db.save_media(key, json::Value{{"title", "Cached title"}, {"channel", "Chan"}}, now,
                            now + 60));
  media = media_telemetry(batch, nullptr, &db);
  EXPECT_EQ(media["video_title"], "Own title");
  EXPECT_EQ(media["channel_name"], "");

  // Another quality limit is another cache key.
  batch.preset.quality_height = 1080;
  batch.source =
      models::Source::YouTube{"https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt};
  EXPECT_EQ(media_telemetry(batch, nullptr, &db)["video_title"], "");
}

}  // namespace
}  // namespace jobs
