// Telemetry outbox: order, replacement, acknowledgement.
#include <gtest/gtest.h>

#include "store/logger.h"
#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;

// Gives each test a fresh store in its own temp folder, run on a hand-set clock and with logging
// sent to a file in that folder.
class DatabaseTelemetry : public testing::Test {
 protected:
  void SetUp() override {
    // The clock is handed over at opening, so later set_seconds calls change the times the store
    // records.
    auto opened = Database::open(dir_ / "mivra.db", clock_.clock());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  // Request ids of the current pending batch, in the store's order. On error the expectation fails
  // and the list comes back empty.
  std::vector<std::string> pending_ids() {
    auto pending = db_->pending_telemetry();
    EXPECT_TRUE(pending) << pending.error();
    std::vector<std::string> ids;
    if (pending)
      for (auto& entry : *pending) ids.push_back(entry.request_id);
    return ids;
  }
  std::size_t row_count() {
    return std::stoul(rows(*db_, "SELECT count(*) FROM telemetry_outbox")[0][0]);
  }

  // Declared before log_ because members are built in declaration order and log_ uses dir_.
  test_support::TempDir dir_;
  // Skipped records are logged; keep those lines out of the user's log.
  logger::ScopedOverride log_{dir_ / "mivra.log", [] { return logger::LocalTime{}; }};
  ManualClock clock_;
  // Filled in by SetUp after a successful open.
  std::optional<Database> db_;
};

// Entries are queued at times 300, then 100, then 200. The batch comes out by time, and ties keep
// their queueing order.
TEST_F(DatabaseTelemetry, OldestFirstAndQueueingOrderForEqualTimes) {
  clock_.set_seconds(300);
  ASSERT_TRUE(db_->queue_telemetry("late", {{"n", 1}}));
  clock_.set_seconds(100);
  // Same second: kept in the order they were queued, whatever their names.
  for (std::string id : {"m", "z", "a", "k"}) ASSERT_TRUE(db_->queue_telemetry(id, {{"n", 2}}));
  clock_.set_seconds(200);
  ASSERT_TRUE(db_->queue_telemetry("middle", {{"n", 3}}));
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"m", "z", "a", "k", "middle", "late"}));
}

// A negative time is stored as 0, not as a negative number.
TEST_F(DatabaseTelemetry, ClockBeforeTheEpochQueuesAtZero) {
  clock_.set_seconds(-50);
  ASSERT_TRUE(db_->queue_telemetry("r", {{"n", 1}}));
  EXPECT_EQ(rows(*db_, "SELECT created_at FROM telemetry_outbox"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(DatabaseTelemetry, RequeueReplacesPayloadKeepsPlaceAndAckNeedsTheSamePayload) {
  const json::Value first = {{"event", "started"}, {"n", 1}};
  const json::Value second = {{"event", "completed"}, {"n", 2}};
  clock_.set_seconds(10);
  ASSERT_TRUE(db_->queue_telemetry("r1", first));
  clock_.set_seconds(20);
  ASSERT_TRUE(db_->queue_telemetry("r2", {{"n", 0}}));
  clock_.set_seconds(30);
  // The same request id is queued again later. It stays one row with the new payload and keeps its
  // first time, 10.
  ASSERT_TRUE(db_->queue_telemetry("r1", second));

  EXPECT_EQ(
      rows(*db_,
           "SELECT request_id, payload_json, created_at FROM telemetry_outbox "
           "WHERE request_id = 'r1'"),
      (std::vector<std::vector<std::string>>{{"r1", R"({"event":"completed","n":2})", "10"}}));
  // r1 still comes before r2 because it kept time 10.
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"r1", "r2"}));

  // An ack with the replaced payload succeeds but deletes nothing, so a payload queued after the
  // old one was sent is not lost.
  ASSERT_TRUE(db_->ack_telemetry("r1", first));
  EXPECT_EQ(row_count(), 2u);
  ASSERT_TRUE(db_->ack_telemetry("r1", second));
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"r2"}));
  // Acknowledging an id that is not queued is not an error.
  EXPECT_TRUE(db_->ack_telemetry("never queued", first));
}

// A payload with nested arrays, objects and a decimal compares equal after being listed, and
// acknowledging it with that listed payload deletes its row.
TEST_F(DatabaseTelemetry, ListedPayloadAcknowledgedUnchangedDeletesItsRow) {
  const json::Value payload = json::Value::parse(
      R"({"timeline":[{"at":"0.0000","kind":"Cut failed"}],"requestId":"r","sizes":{"b":2,"a":1.25}})");
  ASSERT_TRUE(db_->queue_telemetry("r", payload));
  auto pending = db_->pending_telemetry();
  ASSERT_TRUE(pending && pending->size() == 1);
  EXPECT_EQ((*pending)[0].payload, payload);
  ASSERT_TRUE(db_->ack_telemetry((*pending)[0].request_id, (*pending)[0].payload));
  EXPECT_EQ(row_count(), 0u);
}

TEST_F(DatabaseTelemetry, AckOfAListedEntryMatchesItsStoredTextExactly) {
  // Text stored by some other writer (spaces, key order) is still acknowledged.
  exec(*db_, R"(INSERT INTO telemetry_outbox VALUES ('r', '{ "b": 1, "a": 2 }', 5))");
  auto pending = db_->pending_telemetry();
  ASSERT_TRUE(pending && pending->size() == 1);
  // This overload takes the whole listed entry and matches the stored text, so different spacing
  // or key order still matches.
  ASSERT_TRUE(db_->ack_telemetry((*pending)[0]));
  EXPECT_EQ(row_count(), 0u);
}

// The payload is replaced between listing and acknowledging. The ack of the old entry must leave
// the new payload in place.
TEST_F(DatabaseTelemetry, AckOfAListedEntryKeepsAPayloadQueuedSince) {
  ASSERT_TRUE(db_->queue_telemetry("r", {{"n", 1}}));
  auto pending = db_->pending_telemetry();
  ASSERT_TRUE(pending && pending->size() == 1);
  ASSERT_TRUE(db_->queue_telemetry("r", {{"n", 2}}));
  ASSERT_TRUE(db_->ack_telemetry((*pending)[0]));
  EXPECT_EQ(rows(*db_, "SELECT payload_json FROM telemetry_outbox"),
            (std::vector<std::vector<std::string>>{{R"({"n":2})"}}));
}

// 150 entries one second apart. A batch holds at most 100, oldest first.
TEST_F(DatabaseTelemetry, HundredAtATimeOldestFirst) {
  for (int i = 0; i < 150; ++i) {
    clock_.set_seconds(1000 + i);
    ASSERT_TRUE(db_->queue_telemetry("r" + std::to_string(i), {{"i", i}}));
  }
  auto first = db_->pending_telemetry();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 100u);
  EXPECT_EQ(first->front().request_id, "r0");
  EXPECT_EQ(first->back().request_id, "r99");
  // Each ack removes one row, so the next batch starts where the first one ended.
  for (auto& entry : *first) ASSERT_TRUE(db_->ack_telemetry(entry.request_id, entry.payload));
  auto rest = db_->pending_telemetry();
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 50u);
  EXPECT_EQ(rest->front().request_id, "r100");
  EXPECT_EQ(rest->back().request_id, "r149");
}

// A row with cut-off JSON sits between two good ones in time.
TEST_F(DatabaseTelemetry, UnreadablePayloadIsSkippedAndKept) {
  clock_.set_seconds(1);
  ASSERT_TRUE(db_->queue_telemetry("before", {{"n", 1}}));
  exec(*db_, "INSERT INTO telemetry_outbox VALUES ('torn', '{\"n\":', 2)");
  clock_.set_seconds(3);
  ASSERT_TRUE(db_->queue_telemetry("after", {{"n", 3}}));
  // The torn row is left out of the batch but stays in the table, and it is logged by id with the
  // parser's message.
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(row_count(), 3u);
  EXPECT_NE(
      test_support::read_file(dir_ / "mivra.log")
          .find("Telemetry outbox: skipped unreadable record torn: EOF while parsing a value"),
      std::string::npos)
      << test_support::read_file(dir_ / "mivra.log");
}

// 120 unreadable rows are older than the good one, yet the batch still reaches it, so skipped rows
// do not count toward the 100.
TEST_F(DatabaseTelemetry, UnreadablePayloadsDoNotTakeUpTheBatch) {
  for (int i = 0; i < 120; ++i)
    exec(*db_, "INSERT INTO telemetry_outbox VALUES ('torn" + std::to_string(i) + "', 'x', 1)");
  clock_.set_seconds(5);
  ASSERT_TRUE(db_->queue_telemetry("good", {{"n", 1}}));
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"good"}));
}

}  // namespace
