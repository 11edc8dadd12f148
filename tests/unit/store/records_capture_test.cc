/*
 * Tests how CaptureBatch requests are written to and read from JSON text. to_text writes keys in a
 * fixed order, and to_value with write_canonical sorts them. The text and bytes readers report
 * faults with a line and column. The value reader works on a parsed tree, which has no positions
 * and keeps only the last of any repeated key. Parts builds request text one member at a time, so
 * each case changes a single key.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/models.h"

namespace {

using models::BatchOutput;
using models::CaptureBatch;
using models::ClipRange;
using models::MediaKind;
using models::ProcessingPreset;
using models::Source;

// A request whose members can be swapped one at a time.
struct Parts {
  // Every expected column in the case table depends on the exact lengths of these default strings,
  // so editing one shifts the columns of later keys.
  std::string request_id = R"("requestId":"req-1")";
  // Empty by default, so captureOrigin is left out and the reader's default applies.
  std::string origin;
  std::string source = R"("source":{"kind":"youtube","url":"https://youtu.be/x"})";
  std::string output = R"("outputMode":"separate")";
  std::string preset = R"("preset":{})";
  std::string ranges = R"("ranges":[{"id":"r1","startMs":0,"endMs":1000,"mediaKind":"video"}])";

  // Joins the non-empty parts with commas inside braces; setting a member to "" drops that key,
  // and a member may hold several key/value pairs.
  std::string text() const {
    std::string out = "{";
    for (const std::string* part : {&request_id, &origin, &source, &output, &preset, &ranges}) {
      if (part->empty()) continue;
      if (out.size() > 1) out += ",";
      out += *part;
    }
    return out + "}";
  }
};

CaptureBatch sample_batch() {
  CaptureBatch b;
  b.request_id = "req-1";
  // The title holds a tab, quotes, a backslash and a non-ASCII letter to test escaping.
  b.source = Source::YouTube{"https://www.youtube.com/watch?v=abc", "Tab\t\"quoted\" \\ é"};
  b.output_mode = BatchOutput::Combined;
  b.preset.quality_height = 720;
  // The second range ends at UINT64_MAX to test the full u64 range.
  b.ranges = {{"r1", 1500, 4000, MediaKind::Video}, {"r2", 0, UINT64_MAX, MediaKind::Audio}};
  return b;
}

TEST(CaptureBatchText, GoldenText) {
  // Keys come out in a fixed field order, not sorted. The tab is escaped as \t, and the non-ASCII
  // letter is written raw.
  EXPECT_EQ(models::to_text(sample_batch()),
            R"({"requestId":"req-1","captureOrigin":"desktop","source":{"kind":"youtube",)"
            R"("url":"https://www.youtube.com/watch?v=abc","title":"Tab\t\"quoted\" \\ é"},)"
            R"("outputMode":"combined","preset":{"qualityHeight":720},"ranges":[{"id":"r1",)"
            R"("startMs":1500,"endMs":4000,"mediaKind":"video"},{"id":"r2","startMs":0,)"
            R"("endMs":18446744073709551615,"mediaKind":"audio"}]})");

  CaptureBatch local;
  local.request_id = "x";
  local.capture_origin = "extension";
  local.source = Source::Local{"/home/u/a.mp4", "a"};
  // An unset capture_origin writes "desktop", an unset quality height writes null, and a local
  // source writes path in place of url.
  EXPECT_EQ(models::to_text(local),
            R"({"requestId":"x","captureOrigin":"extension","source":{"kind":"local",)"
            R"("path":"/home/u/a.mp4","title":"a"},"outputMode":"separate",)"
            R"("preset":{"qualityHeight":null},"ranges":[]})");
}

TEST(CaptureBatchValue, KeysSortedAtEveryLevel) {
  // Sorting applies inside the source, preset and each range as well, while array items keep their
  // order.
  EXPECT_EQ(json::write_canonical(models::to_value(sample_batch())),
            R"({"captureOrigin":"desktop","outputMode":"combined","preset":{"qualityHeight":720},)"
            R"("ranges":[{"endMs":4000,"id":"r1","mediaKind":"video","startMs":1500},)"
            R"({"endMs":18446744073709551615,"id":"r2","mediaKind":"audio","startMs":0}],)"
            R"("requestId":"req-1","source":{"kind":"youtube","title":"Tab\t\"quoted\" \\ é",)"
            R"("url":"https://www.youtube.com/watch?v=abc"}})");
}

TEST(CaptureBatchText, RoundTripIsByteExact) {
  const std::string first = models::to_text(sample_batch());
  // Both readers must rebuild an equal batch whose text matches the first write byte for byte.
  for (auto reader : {models::capture_batch_from_text, models::capture_batch_from_bytes}) {
    auto read = reader(first);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, sample_batch());
    EXPECT_EQ(models::to_text(*read), first);
  }
  auto from_value = models::capture_batch_from_value(json::Value::parse(first));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, sample_batch());
}

TEST(CaptureBatchText, DefaultsAndDroppedKeysOnRewrite) {
  Parts p;
  // Unknown keys at the top, preset and source levels are accepted and then lost on rewrite. A
  // null title reads as no title, and kind may come after the other source keys.
  p.request_id = R"("sourceUrl":"https://old","requestId":"req-1")";
  p.preset = R"("preset":{"removeSilence":true,"audioClean":{"x":[1,2]}})";
  p.source = R"("source":{"url":"https://youtu.be/x","extra":null,"kind":"youtube","title":null})";
  auto read = models::capture_batch_from_text(p.text());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->capture_origin, "desktop");
  EXPECT_EQ(read->preset.quality_height, std::nullopt);
  ASSERT_TRUE(read->source.is_youtube());
  EXPECT_EQ(read->source.youtube()->title, std::nullopt);
  EXPECT_EQ(models::to_text(*read),
            R"({"requestId":"req-1","captureOrigin":"desktop","source":{"kind":"youtube",)"
            R"("url":"https://youtu.be/x","title":null},"outputMode":"separate",)"
            R"("preset":{"qualityHeight":null},"ranges":[{"id":"r1","startMs":0,"endMs":1000,)"
            R"("mediaKind":"video"}]})");
}

// One row per request shape, checked against both the text reader and the value reader.
struct ReaderCase {
  const char* name;
  Parts parts;
  const char* text_error;   // empty: reads
  // The two readers differ on repeated keys: the parsed tree keeps only the last one, so a
  // duplicate the text reader rejects can read cleanly from a value or fail on another field.
  const char* value_error;  // empty: reads; nullptr: same as text_error without position
};

// Sets one Parts member through a member pointer and keeps the defaults for the rest.
Parts with(std::string Parts::*member, std::string value) {
  Parts p;
  p.*member = std::move(value);
  return p;
}

// Cuts the trailing " at line L column C" from a message; text without that suffix comes back
// unchanged.
std::string without_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(CaptureBatchReaders, CaseTable) {
  // A column counts the characters read up to the fault. In "origin null", 41 is 1 for the brace,
  // 19 for the requestId pair, 1 for the comma and 20 for the captureOrigin pair.
  const ReaderCase cases[] = {
      {"valid", Parts{}, "", ""},
      {"origin kept", with(&Parts::origin, R"("captureOrigin":"any text")"), "", ""},
      {"origin null", with(&Parts::origin, R"("captureOrigin":null)"),
       "invalid type: null, expected a string at line 1 column 41", nullptr},
      {"preset absent", with(&Parts::preset, ""), "missing field `preset` at line 1 column 168",
       nullptr},
      {"preset null", with(&Parts::preset, R"("preset":null)"),
       "invalid type: null, expected struct ProcessingPreset at line 1 column 113", nullptr},
      {"preset array", with(&Parts::preset, R"("preset":[])"),
       "invalid type: sequence, expected struct ProcessingPreset at line 1 column 111", nullptr},
      {"height max", with(&Parts::preset, R"("preset":{"qualityHeight":65535})"), "", ""},
      {"height too big", with(&Parts::preset, R"("preset":{"qualityHeight":65536})"),
       "invalid value: integer `65536`, expected u16 at line 1 column 131", nullptr},
      {"local without title", with(&Parts::source, R"("source":{"kind":"local","path":"/a.mp4"})"),
       "missing field `title` at line 1 column 62", nullptr},
      {"local title null",
       with(&Parts::source, R"("source":{"kind":"local","path":"/a.mp4","title":null})"),
       "invalid type: null, expected a string at line 1 column 75", nullptr},
      {"kind last", with(&Parts::source, R"("source":{"url":"u","title":"t","kind":"youtube"})"),
       "", ""},
      {"kind capitalised", with(&Parts::source, R"("source":{"kind":"YouTube","url":"u"})"),
       "unknown variant `YouTube`, expected `youtube` or `local` at line 1 column 47", nullptr},
      {"kind upper local", with(&Parts::source, R"("source":{"kind":"LOCAL","path":"p"})"),
       "unknown variant `LOCAL`, expected `youtube` or `local` at line 1 column 45", nullptr},
      {"kind missing", with(&Parts::source, R"("source":{"url":"u"})"),
       "missing field `kind` at line 1 column 41", nullptr},
      {"kind not text", with(&Parts::source, R"("source":{"kind":1,"url":"u"})"),
       "invalid type: integer `1`, expected variant identifier at line 1 column 39", nullptr},
      {"kind twice", with(&Parts::source, R"("source":{"kind":"local","kind":"local"})"),
       "duplicate field `kind` at line 1 column 52", "missing field `path`"},
      {"url twice after kind",
       with(&Parts::source, R"("source":{"kind":"youtube","url":"a","url":"b"})"),
       "duplicate field `url` at line 1 column 68", ""},
      {"youtube url wrong type", with(&Parts::source, R"("source":{"kind":"youtube","url":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 56", nullptr},
      {"source not object", with(&Parts::source, R"("source":"https://youtu.be/x")"),
       "invalid type: string \"https://youtu.be/x\", expected internally tagged enum Source at "
       "line 1 column 50",
       nullptr},
      {"media kind capitalised",
       with(&Parts::ranges, R"("ranges":[{"id":"r","startMs":0,"endMs":1,"mediaKind":"Video"}])"),
       "unknown variant `Video`, expected `video` or `audio` at line 1 column 173", nullptr},
      {"output merged", with(&Parts::output, R"("outputMode":"merged")"),
       "unknown variant `merged`, expected `separate` or `combined` at line 1 column 97", nullptr},
      {"start 1500.0",
       with(&Parts::ranges,
            R"("ranges":[{"id":"r","startMs":1500.0,"endMs":1,"mediaKind":"video"}])"),
       "invalid type: floating point `1500.0`, expected u64 at line 1 column 148", nullptr},
      {"start 1.5e3",
       with(&Parts::ranges,
            R"("ranges":[{"id":"r","startMs":1.5e3,"endMs":1,"mediaKind":"video"}])"),
       "invalid type: floating point `1500.0`, expected u64 at line 1 column 147", nullptr},
      {"start -1",
       with(&Parts::ranges, R"("ranges":[{"id":"r","startMs":-1,"endMs":1,"mediaKind":"video"}])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 144", nullptr},
      {"start as text",
       with(&Parts::ranges,
            R"("ranges":[{"id":"r","startMs":"1500","endMs":1,"mediaKind":"video"}])"),
       "invalid type: string \"1500\", expected u64 at line 1 column 148", nullptr},
      {"end u64 max",
       with(
           &Parts::ranges,
           R"("ranges":[{"id":"r","startMs":0,"endMs":18446744073709551615,"mediaKind":"video"}])"),
       "", ""},
      {"end past u64",
       with(
           &Parts::ranges,
           R"("ranges":[{"id":"r","startMs":0,"endMs":18446744073709551616,"mediaKind":"video"}])"),
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 172",
       nullptr},
      {"range missing end", with(&Parts::ranges, R"("ranges":[{"id":"r","startMs":0}])"),
       "missing field `endMs` at line 1 column 144", nullptr},
      {"range not object", with(&Parts::ranges, R"("ranges":[7])"),
       "invalid type: integer `7`, expected struct ClipRange at line 1 column 123", nullptr},
      {"ranges not list", with(&Parts::ranges, R"("ranges":{})"),
       "invalid type: map, expected a sequence at line 1 column 123", nullptr},
      {"ranges empty", with(&Parts::ranges, R"("ranges":[])"), "", ""},
      {"unknown key in range",
       with(&Parts::ranges,
            R"("ranges":[{"id":"r","x":{"y":[null]},"startMs":0,"endMs":1,"mediaKind":"audio"}])"),
       "", ""},
      {"request id twice", with(&Parts::request_id, R"("requestId":"a","requestId":"b")"),
       "duplicate field `requestId` at line 1 column 28", ""},
      {"first fault in document order",
       Parts{.request_id = R"("requestId":1)", .output = R"("outputMode":"bad")"},
       "invalid type: integer `1`, expected a string at line 1 column 14",
       // Parsed values are visited in key order: outputMode comes first.
       "unknown variant `bad`, expected `separate` or `combined`"},
      {"missing request id", with(&Parts::request_id, ""),
       "missing field `requestId` at line 1 column 160", nullptr},
  };
  // An empty expected message means the read must succeed; otherwise it must fail with exactly
  // that message.
  for (const auto& c : cases) {
    const std::string text = c.parts.text();
    auto from_text = models::capture_batch_from_text(text);
    if (c.text_error[0] == '\0') {
      EXPECT_TRUE(from_text.has_value()) << c.name << ": " << from_text.error();
    } else {
      ASSERT_FALSE(from_text.has_value()) << c.name;
      EXPECT_EQ(from_text.error(), c.text_error) << c.name << "\n" << text;
    }

    // With value_error set to nullptr, the value reader must give the text message minus its
    // position.
    const std::string value_error =
        c.value_error == nullptr ? without_position(c.text_error) : c.value_error;
    auto from_value = models::capture_batch_from_value(json::Value::parse(text));
    if (value_error.empty()) {
      EXPECT_TRUE(from_value.has_value()) << c.name << ": " << from_value.error();
    } else {
      ASSERT_FALSE(from_value.has_value()) << c.name;
      EXPECT_EQ(from_value.error(), value_error) << c.name;
    }
  }
}

TEST(CaptureBatchReaders, RepeatedKeyInValueTakesLastValue) {
  Parts p;
  p.request_id = R"("requestId":"first","requestId":"last")";
  // The parsed tree keeps the last repeated key, so the value reader sees only "last".
  auto read = models::capture_batch_from_value(json::Value::parse(p.text()));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->request_id, "last");
}

TEST(CaptureBatchReaders, MissingSourceAndRangesNamesSource) {
  Parts p;
  p.source.clear();
  p.ranges.clear();
  auto read = models::capture_batch_from_text(p.text());
  ASSERT_FALSE(read.has_value());
  // Both source and ranges are missing, and only source, which comes first in the written key
  // order, is named.
  EXPECT_EQ(without_position(read.error()), "missing field `source`");
}

TEST(CaptureBatchReaders, PositionCountsLines) {
  auto read = models::capture_batch_from_text("{\n  \"requestId\": true\n}");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "invalid type: boolean `true`, expected a string at line 2 column 19");
}

TEST(CaptureBatchReaders, SyntaxAndEncodingFaults) {
  // Empty input ends before any value, so the column is 0.
  EXPECT_EQ(models::capture_batch_from_text("").error(),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(models::capture_batch_from_text("[]").error(),
            "invalid type: sequence, expected struct CaptureBatch at line 1 column 2");
  // The bytes reader rejects any text after the closing brace.
  EXPECT_FALSE(models::capture_batch_from_bytes(Parts{}.text() + "x").has_value());
  std::string bad = Parts{}.text();
  // Puts byte 0xff where "req-1" starts. The opening brace and the quoted requestId key with its
  // colon and quote take 14 characters, so the fault is at column 15.
  bad.replace(bad.find("req-1"), 1, "\xff");
  EXPECT_EQ(models::capture_batch_from_bytes(bad).error(),
            "invalid unicode code point at line 1 column 15");
}

TEST(SourceAndPresetFromValue, Table) {
  auto yt =
      models::source_from_value(json::Value::parse(R"({"title":"T","url":"u","kind":"youtube"})"));
  ASSERT_TRUE(yt.has_value()) << yt.error();
  EXPECT_EQ(*yt, Source(Source::YouTube{"u", "T"}));
  // The value readers carry no position, and a local source needs path as well as title.
  auto local = models::source_from_value(json::Value::parse(R"({"kind":"local","title":"t"})"));
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error(), "missing field `path`");
  EXPECT_EQ(models::source_from_value(json::Value::parse("null")).error(),
            "invalid type: null, expected internally tagged enum Source");

  auto preset = models::preset_from_value(json::Value::parse(R"({"qualityHeight":1080})"));
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(preset->quality_height, 1080);
  // qualityHeight must be an integer from 0 to 65535; a negative value or a number with a fraction
  // part fails, and a missing key reads as no height.
  EXPECT_EQ(models::preset_from_value(json::Value::parse(R"({"qualityHeight":-1})")).error(),
            "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(models::preset_from_value(json::Value::parse(R"({"qualityHeight":720.0})")).error(),
            "invalid type: floating point `720.0`, expected u16");
  EXPECT_EQ(models::preset_from_value(json::Value::parse("{}"))->quality_height, std::nullopt);
}

TEST(CaptureBatchReaders, EnumStringsAndDesktopOrigin) {
  EXPECT_EQ(models::desktop_origin(), "desktop");
  EXPECT_EQ(models::to_string(MediaKind::Audio), "audio");
  EXPECT_EQ(models::to_string(BatchOutput::Separate), "separate");
}

TEST(CaptureBatchReaders, EveryTruncationFailsWithAPosition) {
  const std::string text = models::to_text(sample_batch());
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    auto read = models::capture_batch_from_bytes(std::string_view(text).substr(0, cut));
    ASSERT_FALSE(read.has_value()) << cut;
    EXPECT_NE(read.error().find(" at line 1 column "), std::string::npos) << read.error();
  }
}

}  // namespace
