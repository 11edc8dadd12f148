// Media cache freshness, purge and overwrite.
#include <gtest/gtest.h>

#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;

// Seconds, the unit that media and save_media take for times.
constexpr std::int64_t NOW = 1'900'000'000;

// keys returns the cache keys sorted, so comparisons do not depend on the table's order.
class DatabaseMedia : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "mivra.db", clock_.clock());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (auto& row : rows(*db_, "SELECT cache_key FROM media_cache ORDER BY cache_key"))
      out.push_back(row[0]);
    return out;
  }

  test_support::TempDir dir_;
  ManualClock clock_;
  std::optional<Database> db_;
};

// One boundary of the freshness rule: how old the fetch is and how long its links have left.
struct FreshnessCase {
  const char* name;
  std::int64_t fetched_age;    // seconds before NOW
  std::int64_t expires_after;  // seconds after NOW
  bool served;
};

class DatabaseMediaFreshness : public DatabaseMedia,
                               public testing::WithParamInterface<FreshnessCase> {};

// Rows are inserted directly, so each case sees exactly the row it wrote.
TEST_P(DatabaseMediaFreshness, ServesOnlyRecentEntriesWithLinksLeft) {
  const FreshnessCase& c = GetParam();
  const json::Value value = {{"id", "abc"}, {"duration", 12.5}};
  // Written directly so that saving's own purge does not interfere.
  exec(*db_, "INSERT INTO media_cache VALUES ('v2:abc:720', '" + json::write_canonical(value) +
                 "', " + std::to_string(NOW - c.fetched_age) + ", " +
                 std::to_string(NOW + c.expires_after) + ")");
  auto cached = db_->media("v2:abc:720", NOW);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->has_value(), c.served);
  if (c.served) {
    EXPECT_EQ(**cached, value);
  }
}

// Trace: fetched 259199 s ago is served and 259200 s (three days) is not. Links ending 121 s after
// NOW are served, 120 s or already past is not.
INSTANTIATE_TEST_SUITE_P(Boundaries, DatabaseMediaFreshness,
                         testing::Values(FreshnessCase{"JustFetched", 0, 3600, true},
                                         FreshnessCase{"OneSecondShortOfThreeDays", 259'199, 3600,
                                                       true},
                                         FreshnessCase{"ExactlyThreeDays", 259'200, 3600, false},
                                         FreshnessCase{"LinksExpireIn121Seconds", 10, 121, true},
                                         FreshnessCase{"LinksExpireIn120Seconds", 10, 120, false},
                                         FreshnessCase{"LinksAlreadyExpired", 10, -5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseMedia, MissingKeyIsNone) {
  auto cached = db_->media("v2:none:0", NOW);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_FALSE(cached->has_value());
}

// 'old' sits exactly three days before NOW and the save purges it. 'young' is one second newer and
// stays.
TEST_F(DatabaseMedia, SavingPurgesOtherStaleEntriesAndOverwritesAStaleOne) {
  exec(*db_, "INSERT INTO media_cache VALUES ('old', '{}', " + std::to_string(NOW - 259'200) +
                 ", 0), ('young', '{}', " + std::to_string(NOW - 259'199) + ", 0)");
  ASSERT_TRUE(db_->save_media("new", {{"id", "n"}}, NOW, NOW + 3600));
  EXPECT_EQ(keys(), (std::vector<std::string>{"new", "young"}));

  // A stale entry is not served, and saving under its key replaces all three columns.
  exec(*db_, "INSERT INTO media_cache VALUES ('k', '{\"id\":\"stale\"}', " +
                 std::to_string(NOW - 100) + ", " + std::to_string(NOW + 60) + ")");
  auto stale = db_->media("k", NOW);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->has_value());
  ASSERT_TRUE(db_->save_media("k", {{"id", "fresh"}, {"channel", "c"}}, NOW, NOW + 7200));
  EXPECT_EQ(
      rows(*db_,
           "SELECT data_json, fetched_at, link_expires_at FROM media_cache "
           "WHERE cache_key = 'k'"),
      (std::vector<std::vector<std::string>>{
          {R"({"channel":"c","id":"fresh"})", std::to_string(NOW), std::to_string(NOW + 7200)}}));
  auto fresh = db_->media("k", NOW);
  ASSERT_TRUE(fresh && fresh->has_value());
  EXPECT_EQ((**fresh)["id"], "fresh");
}

// Object keys are sorted at every depth and numbers keep their written form, 212 and 1.5. Reading
// back gives a value equal to the parsed input.
TEST_F(DatabaseMedia, StoredTextIsCanonical) {
  json::Value value = json::Value::parse(
      R"({"title":"T","requested_formats":[{"url":"u","tbr":1.5,"acodec":"opus"}],"channel":null,"duration":212,"id":"x"})");
  ASSERT_TRUE(db_->save_media("v2:x:best", value, NOW, NOW + 600));
  EXPECT_EQ(
      rows(*db_, "SELECT data_json FROM media_cache"),
      (std::vector<std::vector<std::string>>{
          {R"({"channel":null,"duration":212,"id":"x","requested_formats":[{"acodec":"opus","tbr":1.5,"url":"u"}],"title":"T"})"}}));
  auto cached = db_->media("v2:x:best", NOW);
  ASSERT_TRUE(cached && cached->has_value());
  EXPECT_EQ(**cached, value);
}

// Removing a key that is not stored still reports success.
TEST_F(DatabaseMedia, RemovingDeletesOnlyThatKeyAndMissingKeyIsFine) {
  ASSERT_TRUE(db_->save_media("a", {{"id", "a"}}, NOW, NOW + 600));
  ASSERT_TRUE(db_->save_media("b", {{"id", "b"}}, NOW, NOW + 600));
  EXPECT_TRUE(db_->remove_media("a"));
  EXPECT_TRUE(db_->remove_media("absent"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"b"}));
}

// Unreadable cached text fails the read with the reader's position message, and the entry is not
// removed.
TEST_F(DatabaseMedia, UnreadableCachedTextGivesTheReaderMessage) {
  exec(*db_, "INSERT INTO media_cache VALUES ('bad', '{\"id\":', " + std::to_string(NOW) + ", " +
                 std::to_string(NOW + 600) + ")");
  auto cached = db_->media("bad", NOW);
  ASSERT_FALSE(cached);
  EXPECT_NE(cached.error().find("at line 1 column"), std::string::npos) << cached.error();
  EXPECT_EQ(keys(), (std::vector<std::string>{"bad"}));
}

}  // namespace
