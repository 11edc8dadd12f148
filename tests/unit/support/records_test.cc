/*
 * Tests how server replies about support are read into SupportThread and SupportMessage records.
 * read_thread and read_message accept both camelCase and snake_case keys. They reject a key given
 * twice or under both spellings, wrong value types, missing required fields, and text after the
 * JSON value. read_thread_reply and read_message_reply turn an ApiResponse into a Result. A
 * success status must carry a complete, readable record; a failure status yields the server's
 * detail text when one is found, and a fixed fallback otherwise.
 */
#include "support/records.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace support {
namespace {

// A snake_case message with a screenshot URL, used by several tests below.
const char* const MESSAGE =
    R"({"id":"m1","sender":"user","text":"hi","screenshot_url":"https://s/x.png","created_at":"2026-01-01T00:00:00Z"})";

TEST(SupportRecords, ThreadWithSnakeCaseKeysReachesTheInterfaceInCamelCase) {
  // The thread avatar and first message use snake_case, and the second message uses camelCase with
  // no screenshot. The output is all camelCase, with screenshotUrl set to null.
  json::Read<SupportThread> thread =
      read_thread(std::string(R"({"avatar_url":"https://a/1.png","messages":[)") + MESSAGE +
                  R"(,{"id":"m2","sender":"support","text":"yo","createdAt":"t2"}]})");
  ASSERT_TRUE(thread) << thread.error().text();
  EXPECT_EQ(
      json::write_text(to_json(*thread)),
      R"({"avatarUrl":"https://a/1.png","messages":[)"
      R"({"id":"m1","sender":"user","text":"hi","screenshotUrl":"https://s/x.png","createdAt":"2026-01-01T00:00:00Z"},)"
      R"({"id":"m2","sender":"support","text":"yo","screenshotUrl":null,"createdAt":"t2"}]})");
}

TEST(SupportRecords, ThreadReadingTable) {
  struct Case {
    const char* name;
    std::string body;
    bool readable;
  };
  const std::string ok_message = R"({"id":"1","sender":"user","text":"t","createdAt":"c"})";
  // A missing avatar or messages list, a null avatar, a missing createdAt, or a number or object
  // where a string belongs makes the thread unreadable. screenshotUrl may be null or absent, but
  // not a number.
  const Case cases[] = {
      {"camel case", R"({"avatarUrl":"a","messages":[]})", true},
      {"unknown keys skipped", R"({"avatarUrl":"a","messages":[],"extra":{"x":[1]}})", true},
      {"white space around", " \n{\"avatarUrl\":\"a\",\"messages\":[]}\r\n ", true},
      {"screenshot null",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":"t","createdAt":"c","screenshotUrl":null}]})",
       true},
      {"no avatar", R"({"messages":[]})", false},
      {"avatar null", R"({"avatarUrl":null,"messages":[]})", false},
      {"no messages", R"({"avatarUrl":"a"})", false},
      {"message without createdAt",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":"t"}]})", false},
      {"numeric id",
       R"({"avatarUrl":"a","messages":[{"id":1,"sender":"u","text":"t","createdAt":"c"}]})", false},
      {"object text",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":{},"createdAt":"c"}]})",
       false},
      {"screenshot number",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":"t","createdAt":"c","screenshotUrl":5}]})",
       false},
      {"avatar twice", R"({"avatarUrl":"a","avatarUrl":"b","messages":[]})", false},
      {"avatar under both names", R"({"avatarUrl":"a","avatar_url":"b","messages":[]})", false},
      {"createdAt under both names",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":"t","createdAt":"c","created_at":"d"}]})",
       false},
      {"screenshot under both names",
       R"({"avatarUrl":"a","messages":[{"id":"1","sender":"u","text":"t","createdAt":"c","screenshotUrl":null,"screenshot_url":"x"}]})",
       false},
      {"trailing text", R"({"avatarUrl":"a","messages":[]} x)", false},
      {"array", "[" + ok_message + "]", false},
      {"empty", "", false},
      {"html", "<html></html>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_thread(c.body).has_value(), c.readable) << c.name;
}

TEST(SupportRecords, MessageReading) {
  json::Read<SupportMessage> message = read_message(MESSAGE);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->screenshot_url, "https://s/x.png");
  EXPECT_EQ(message->created_at, "2026-01-01T00:00:00Z");
  // createdAt is required, and a duplicated id is refused.
  EXPECT_FALSE(read_message(R"({"id":"1","sender":"u","text":"t"})"));
  EXPECT_FALSE(read_message(R"({"id":"1","id":"2","sender":"u","text":"t","createdAt":"c"})"));
}

// Builds a reply; passing complete as false models a body that broke off.
telemetry::ApiResponse reply(long status, std::string body, bool complete = true) {
  return telemetry::ApiResponse{status, std::move(body), complete};
}

TEST(SupportReplyRule, FailureTexts) {
  struct Case {
    const char* name;
    telemetry::ApiResponse reply;
    std::string expected;
  };
  // The failure text comes from a string detail, even an empty one, or from an array that starts
  // with a string. Anything else, or a body that broke off, gives the fallback. The 401 and 403
  // rows show that status alone does not choose the text.
  const Case cases[] = {
      {"detail", reply(429, R"({"detail":"Slow down"})"), "Slow down"},
      {"empty detail", reply(400, R"({"detail":""})"), ""},
      {"array of strings", reply(400, R"(["First","Second"])"), "First"},
      {"detail array", reply(400, R"({"detail":["x"]})"), "Could not load support"},
      {"no detail", reply(500, R"({"error":"x"})"), "Could not load support"},
      {"array of numbers", reply(400, R"([1,"x"])"), "Could not load support"},
      {"empty array", reply(400, "[]"), "Could not load support"},
      {"empty body", reply(502, ""), "Could not load support"},
      {"html", reply(502, "<html>Bad gateway</html>"), "Could not load support"},
      {"detail, broken body", reply(429, R"({"detail":"Slow down"})", false),
       "Could not load support"},
      {"401", reply(401, R"({"detail":"Unknown installation"})"), "Unknown installation"},
      {"403", reply(403, "nope"), "Could not load support"},
  };
  for (const Case& c : cases) {
    Result<SupportThread> thread = read_thread_reply(c.reply);
    ASSERT_FALSE(thread) << c.name;
    EXPECT_EQ(thread.error(), c.expected) << c.name;
  }
}

TEST(SupportReplyRule, SuccessReadsTheRecordOrFallsBack) {
  // A 200 counts only with a complete body that reads as a thread; a detail object on success
  // still gives the fallback.
  EXPECT_TRUE(read_thread_reply(reply(200, R"({"avatarUrl":"a","messages":[]})")));
  EXPECT_EQ(read_thread_reply(reply(200, R"({"avatarUrl":"a","messages":[]})", false)).error(),
            "Could not load support");
  EXPECT_EQ(read_thread_reply(reply(200, R"({"detail":"x"})")).error(), "Could not load support");
  // Message sends use 201 and their own fallback text, and a 422 detail passes through.
  EXPECT_TRUE(read_message_reply(reply(201, MESSAGE)));
  EXPECT_EQ(read_message_reply(reply(201, "{}")).error(), "Could not send message");
  EXPECT_EQ(read_message_reply(reply(422, R"({"detail":"Too long"})")).error(), "Too long");
  EXPECT_EQ(read_message_reply(reply(422, "{}")).error(), "Could not send message");
}

}  // namespace
}  // namespace support
