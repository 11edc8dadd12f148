/*
 * Tests the json module: the position-tracking parser and its exact error texts, strict parsing
 * that refuses repeated keys, the ordered and canonical writers, and the typed readers for
 * unsigned numbers, variants and objects. Error sentences and their "line L column C" suffixes are
 * compared word for word. Any change to the wording or to how positions are counted will break
 * these rows.
 */
#include "store/base/json.h"

#include <gtest/gtest.h>

namespace {

struct SyntaxCase {
  const char* text;
  // An empty error means the text must parse.
  const char* error;  // empty: parses
};

// A column is the 1-based position of the last character read, or 0 when nothing was read. "[1,]"
// fails at column 4, the ']', and "" fails at column 0. A high surrogate with no partner fails at
// the closing quote (column 8), and a lone low surrogate fails at its last hex digit (column 7). A
// raw 0xFF byte is refused as an invalid code point.
TEST(JsonParse, SyntaxTable) {
  const SyntaxCase cases[] = {
      {R"({"a":1})", ""},
      {" [1, 2.5, -3e2, true, null, \"x\"] \n", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\u00E9\\u00e9\"", ""},
      {"\"\\u00g0\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    // An empty error string is detected by its first byte alone.
    if (c.error[0] == '\0') {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      // ASSERT stops here, because reading error() from a successful result would not be valid.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// 100000 open brackets must end in a "recursion limit exceeded" error rather than running out of
// stack.
TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
  std::string deep(100000, '[');
  auto r = json::parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonParse, KeepsDocumentOrderPositionsAndRepeats) {
  // The object repeats "b" and holds an escaped é plus a surrogate pair, across two lines.
  auto r = json::parse("{\"b\":1,\n \"a\":\"\\u00e9\\ud83d\\ude00\",\"b\":2}");
  ASSERT_TRUE(r.has_value());
  // All three members are kept in document order, including the repeated "b".
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->members[0].key, "b");
  // The escapes are decoded into UTF-8, and the surrogate pair becomes one four-byte character.
  EXPECT_EQ(r->members[1].value.text, "\xC3\xA9\xF0\x9F\x98\x80");
  // In the second line, ` "a"`, the key's closing quote is column 4.
  EXPECT_EQ(r->members[1].key_end.line, 2u);
  EXPECT_EQ(r->members[1].key_end.column, 4u);
  // find returns the last of the repeated keys.
  EXPECT_EQ(r->find("b")->text, "2");
}

// Column 15 is the closing quote of the second "k" inside the nested object. The same key in
// separate objects of an array is allowed, and writing keeps the order.
TEST(JsonParseStrict, RefusesRepeatedKeysAtAnyDepth) {
  auto r = json::parse_strict(R"({"x":{"k":1,"k":2}})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "duplicate field `k` at line 1 column 15");
  auto ok = json::parse_strict(R"({"z":1,"a":[{"k":1},{"k":2}]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(json::write_text(*ok), R"({"z":1,"a":[{"k":1},{"k":2}]})");
}

TEST(JsonWriters, OrderedKeepsInsertionCanonicalSorts) {
  json::Ordered o;
  o["z"] = 1;
  o["a"] = "q\"\\\n\x01/é";
  o["m"] = nullptr;
  EXPECT_EQ(json::write_text(o), R"({"z":1,"a":"q\"\\\n\u0001/é","m":null})");
  json::Value v;
  v["z"] = 1;
  v["a"] = json::Value::array({true, 2});
  v["B"] = "x";
  EXPECT_EQ(json::write_canonical(v), R"({"B":"x","a":[true,2],"z":1})");
  // Invalid UTF-8 never throws.
  json::Value bad = std::string("a\xff");
  // The invalid byte is written as U+FFFD.
  EXPECT_EQ(json::write_canonical(bad), "\"a\xEF\xBF\xBD\"");
}

struct NumberCase {
  const char* text;
  // Each column holds either the decimal value or the exact error message.
  const char* u64;  // expected value or error message
  const char* u16;
};

// Only integer tokens are read. 2^64 overflows, so it parses as a float and is reported with its
// rounded value. 1500.0 and 1.5e3 are floats even though they are whole numbers. Negative numbers
// are invalid values, strings and null are invalid types, and u16 stops at 65535.
TEST(JsonRead, UnsignedNumbersTable) {
  const NumberCase cases[] = {
      {"0", "0", "0"},
      {"65535", "65535", "65535"},
      {"65536", "65536", "invalid value: integer `65536`, expected u16"},
      {"18446744073709551615", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected u16"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64",
       "invalid type: floating point `18446744073709552000.0`, expected u16"},
      {"1500.0", "invalid type: floating point `1500.0`, expected u64",
       "invalid type: floating point `1500.0`, expected u16"},
      {"0.25", "invalid type: floating point `0.25`, expected u64",
       "invalid type: floating point `0.25`, expected u16"},
      {"1.5e3", "invalid type: floating point `1500.0`, expected u64",
       "invalid type: floating point `1500.0`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u16"},
      {"\"1500\"", "invalid type: string \"1500\", expected u64",
       "invalid type: string \"1500\", expected u16"},
      {"null", "invalid type: null, expected u64", "invalid type: null, expected u16"},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.text);
    ASSERT_TRUE(node.has_value()) << c.text;
    auto a = json::read_u64(*node);
    EXPECT_EQ(a ? std::to_string(*a) : a.error().message, c.u64) << c.text;
    auto b = json::read_u16(*node);
    EXPECT_EQ(b ? std::to_string(*b) : b.error().message, c.u16) << c.text;
  }
}

TEST(JsonRead, VariantsAndObjectReader) {
  auto node = json::parse(R"({"kind":"Video"})");
  ASSERT_TRUE(node.has_value());
  // Variant names match only with exact case, so "Video" fails, and the error lists the accepted
  // names.
  auto v = json::read_variant(*node->find("kind"), {"video", "audio"});
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "unknown variant `Video`, expected `video` or `audio`");

  auto doc = json::parse("{\"id\":\"a\",\n\"skip\":{\"id\":1},\"n\":\"x\",\"id\":\"b\"}");
  ASSERT_TRUE(doc.has_value());
  // Only "id" and "n" are listed fields. "skip" raises no error here, so members with unlisted
  // keys never reach the callback, which would otherwise read them as n.
  json::ObjectReader reader(*doc, "struct T", {"id", "n"});
  std::optional<std::string> id;
  std::optional<std::uint64_t> n;
  auto r = reader.each([&](std::string_view key, const json::Node& value) -> json::Read<void> {
    if (key == "id") return json::assign(id, json::read_string(value));
    return json::assign(n, json::read_u64(value));
  });
  ASSERT_FALSE(r.has_value());
  // The bad value comes first in document order, before the repeated key.
  EXPECT_EQ(r.error().text(), "invalid type: string \"x\", expected u64 at line 2 column 23");
  EXPECT_EQ(reader.missing("q").text(), "missing field `q` at line 2 column 33");

  // Converted values have no positions and no repeats.
  json::Node converted = json::from_value(json::Value::parse(R"({"b":"x","a":1})"));
  // The node converted from a Value lists "a" before "b".
  EXPECT_EQ(converted.members[0].key, "a");
  json::ObjectReader r2(converted, "struct T", {"b"});
  auto e = r2.each([&](std::string_view, const json::Node& value) -> json::Read<void> {
    return json::assign(n, json::read_u64(value));
  });
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "invalid type: string \"x\", expected u64");
  // Input that is not an object fails at once, with the position of the end of the array.
  json::ObjectReader r3(*json::parse("[1]"), "struct T", {});
  auto e3 = r3.each([](std::string_view, const json::Node&) -> json::Read<void> { return {}; });
  EXPECT_EQ(e3.error().text(), "invalid type: sequence, expected struct T at line 1 column 3");
}

}  // namespace
