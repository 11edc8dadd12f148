/*
 * Runs commands through Dispatcher by way of Client, first with small hand-built tables and then
 * with the real command_table. Each Fixture gives a test a queue home and one Runtime shared by
 * every dispatcher it builds. Client::call yields no value when the dispatcher refuses a name, and
 * otherwise the answer as text: JSON on success, an error string on failure. The cases cover name
 * matching, argument reading and its error frames, the thread each Kind runs on, the in-flight
 * bound, and bodies that throw or answer text.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/app_queue_fixture.h"
#include "tests/unit/app/command_client.h"

namespace app {
namespace {

struct Fixture : app_test::QueueHome {
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();

  Dispatcher with(std::vector<Command> table) {
    return Dispatcher(std::move(table), Services{queue, app}, runtime);
  }
};

// A body that echoes what its readers made of the arguments.
Command echo(std::string name, Kind kind) {
  // Reads id as a required integer and label as optional text, and hands any reader error back
  // unchanged, so the error texts the cases expect are the ones the readers and the dispatcher
  // produce.
  return Command{std::move(name),
                 kind,
                 [](const Args& args, const Services&) -> Result<json::Ordered> {
                   auto id = args.integer("id");
                   if (!id) return fail(id.error());
                   auto label = args.optional_text("label");
                   if (!label) return fail(label.error());
                   json::Ordered out;
                   out["id"] = *id;
                   // A label that is absent and one that is JSON null both come out as null.
                   out["label"] = *label ? json::Ordered(**label) : json::Ordered(nullptr);
                   return out;
                 },
                 {}};
}

// Names match exactly: another case, a trailing space or an empty name is not taken, and call then
// returns no value so the shell can answer the call itself.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  Fixture f;
  Dispatcher dispatcher = f.with({echo("list_jobs", Kind::Sync)});
  Client client(dispatcher);
  EXPECT_FALSE(client.call("LIST_JOBS", "{}").has_value());
  EXPECT_FALSE(client.call("list_jobs ", "{}").has_value());
  EXPECT_FALSE(client.call("", "{}").has_value());
  EXPECT_EQ(command_not_found("LIST_JOBS"), "Command LIST_JOBS not found");
}

// Every case runs under each of the six kinds, so Sync and every threaded lane must read arguments
// and frame errors alike.
TEST(Dispatcher, ReadsArgumentsTheSameWayForEveryKind) {
  struct Case {
    const char* arguments;
    Result<std::string> answer;
  };
  // An empty argument text reads as an empty object, so it fails on the missing id rather than as
  // a malformed body. Extra keys are dropped: {"id":7,"label":"x","extra":[1]} answers only id and
  // label, in the order echo writes them.
  const Case cases[] = {
      {R"({"id":7})", R"({"id":7,"label":null})"},
      {R"({"id":7,"label":null})", R"({"id":7,"label":null})"},
      {R"({"id":7,"label":"x","extra":[1]})", R"({"id":7,"label":"x"})"},
      {"", fail("invalid args `id` for command `cmd`: command cmd missing required key id")},
      {"{}", fail("invalid args `id` for command `cmd`: command cmd missing required key id")},
      {R"({"label":"x"})",
       fail("invalid args `id` for command `cmd`: command cmd missing required key id")},
  };
  Fixture f;
  for (Kind kind : {Kind::Sync, Kind::Async, Kind::AsyncBlocking, Kind::Preview, Kind::Storyboard,
                    Kind::Network}) {
    Dispatcher dispatcher = f.with({echo("cmd", kind)});
    Client client(dispatcher);
    for (const auto& c : cases) {
      auto answer = client.call("cmd", c.arguments);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, c.answer) << c.arguments;
      // The reply callback has run once by the time the answer is read; only its first run sets
      // the answer, but any later run would raise this count.
      EXPECT_EQ(client.answers(), 1);
    }
  }
}

// Each value is of the wrong type or out of range for its reader: a quoted number, a negative, a
// fraction, one past the largest 64-bit unsigned value, a null, and a number for label.
TEST(Dispatcher, RejectedValuesUseTheArgumentFrame) {
  const char* rejected[] = {
      R"({"id":"7"})",  R"({"id":-1})",          R"({"id":1.5})", R"({"id":18446744073709551616})",
      R"({"id":null})", R"({"id":7,"label":5})",
  };
  Fixture f;
  Dispatcher dispatcher = f.with({echo("cmd", Kind::Sync)});
  Client client(dispatcher);
  for (const char* arguments : rejected) {
    auto answer = client.call("cmd", arguments);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value()) << arguments;
    // Only the last case mentions label, so every other case expects the frame to name id.
    const std::string key =
        std::string(arguments).find("label") != std::string::npos ? "label" : "id";
    EXPECT_TRUE(answer->error().starts_with("invalid args `" + key + "` for command `cmd`: "))
        << answer->error();
  }
  // Bodies that are not one whole JSON object (an array, a string, an unclosed brace, trailing
  // text) fail with a frame that names no key.
  for (const char* body : {"[1]", "\"x\"", "{", "{} x"}) {
    auto answer = client.call("cmd", body);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value()) << body;
    EXPECT_TRUE(answer->error().starts_with("invalid args for command `cmd`: ")) << answer->error();
  }
}

TEST(Dispatcher, KindsRunWhereTheyShould) {
  Fixture f;
  // Each body answers whether it ran on the thread that made the call.
  const auto caller = std::this_thread::get_id();
  auto where = [caller](std::string name, Kind kind) {
    return Command{std::move(name),
                   kind,
                   [caller](const Args&, const Services&) -> Result<json::Ordered> {
                     return json::Ordered(std::this_thread::get_id() == caller);
                   },
                   {}};
  };
  Dispatcher dispatcher =
      f.with({where("sync", Kind::Sync), where("async", Kind::Async),
              where("blocking", Kind::AsyncBlocking), where("preview", Kind::Preview),
              where("storyboard", Kind::Storyboard), where("network", Kind::Network)});
  Client client(dispatcher);
  // call blocks on the answer, so the threaded kinds are awaited too; only Sync runs inline.
  EXPECT_EQ(*client.call("sync", "{}"), "true");
  for (const char* name : {"async", "blocking", "preview", "storyboard", "network"}) {
    EXPECT_EQ(*client.call(name, "{}"), "false") << name;
  }
}

TEST(Dispatcher, CallsPastTheBoundInFlightAnswerNullWithoutRunning) {
  Fixture f;
  std::promise<void> gate;
  // Shared so both running bodies can wait on the same gate.
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran = 0;
  Command bounded{"report",
                  Kind::Network,
                  [&](const Args&, const Services&) -> Result<json::Ordered> {
                    ++ran;
                    open.wait();
                    return json::Ordered("sent");
                  },
                  {}};
  bounded.max_in_flight = 2;
  Dispatcher dispatcher = f.with({bounded});
  Client client(dispatcher);
  // start leaves the answers pending, so both bodies are still in flight, filling the bound of
  // two, when the next calls come.
  auto first = client.start("report", "{}");
  auto second = client.start("report", "{}");
  // Past the bound the answer is null at once and the body does not run; even unreadable arguments
  // get null, so the bound is checked before they are read.
  EXPECT_EQ(*client.call("report", "{}"), "null");
  EXPECT_EQ(*client.call("report", "not even arguments"), "null");
  gate.set_value();
  EXPECT_EQ(first.get(), Result<std::string>(R"("sent")"));
  EXPECT_EQ(second.get(), Result<std::string>(R"("sent")"));
  // Answered calls leave the bound: the next one runs.
  EXPECT_EQ(*client.call("report", "{}"), R"("sent")");
  // Two held runs plus the one after release; the two refused calls never ran.
  EXPECT_EQ(ran.load(), 3);
}

// When a body throws, the answer is the command's own failure text, not the exception's message.
TEST(Dispatcher, ABodyThatEndsWithoutAResultAnswersTheCommandsText) {
  Fixture f;
  Dispatcher dispatcher =
      f.with({Command{"create_job", Kind::AsyncBlocking,
                      [](const Args&, const Services&) -> Result<json::Ordered> {
                        throw std::runtime_error("worker gone");
                      },
                      "Could not submit this cut"}});
  Client client(dispatcher);
  EXPECT_EQ(*client.call("create_job", "{}"),
            Result<std::string>(fail("Could not submit this cut")));
}

// ---- The table ---------------------------------------------------------------

TEST(Dispatcher, TextBodiesAnswerTheirTextAsItIs) {
  // The fourth field is the text answered when the body throws and the fifth is a body that
  // returns text; the JSON body is left empty.
  Fixture f;
  Command text{"text",
               Kind::Async,
               {},
               "Lost text",
               [](const Args& args, const Services&) -> Result<std::string> {
                 auto mode = args.text("mode");
                 if (!mode) return fail(mode.error());
                 if (*mode == "throw") throw std::runtime_error("gone");
                 if (*mode == "fail") return fail("It failed");
                 // Spaced and ordered as given: answered without being read again.
                 return std::string(R"({ "b": 1,  "a": [ ] })");
               }};
  Dispatcher dispatcher = f.with({text});
  Client client(dispatcher);
  const std::pair<const char*, Result<std::string>> cases[] = {
      {R"({"mode":"text"})", R"({ "b": 1,  "a": [ ] })"},
      {R"({"mode":"fail"})", fail("It failed")},
      {R"({"mode":"throw"})", fail("Lost text")},
      {"{}",
       fail("invalid args `mode` for command `text`: command text missing required key mode")},
  };
  // Text comes back exactly as returned, a returned error passes through, a throw answers the
  // failure text, and a missing mode gets the usual argument frame.
  for (const auto& [arguments, answer] : cases) {
    EXPECT_EQ(client.call("text", arguments), answer) << arguments;
  }
}

// Besides argument frames, some answers come from the bodies' own checks: clean_library refuses
// confirmed false, and both diagnostics commands answer their local-builds message whatever their
// arguments.
TEST(CommandTable, ArgumentErrorsOfTheJobCommands) {
  Fixture f;
  Dispatcher dispatcher = f.with(command_table());
  Client client(dispatcher);
  struct Case {
    const char* name;
    const char* arguments;
    const char* answer_start;
  };
  const Case cases[] = {
      {"remove_job", "{}",
       "invalid args `id` for command `remove_job`: command remove_job missing required key id"},
      {"retry_job", R"({"id":"1"})", "invalid args `id` for command `retry_job`: "},
      {"abandon_job", R"({"id":true})", "invalid args `id` for command `abandon_job`: "},
      {"clean_library", "{}",
       "invalid args `confirmed` for command `clean_library`: command clean_library missing "
       "required key confirmed"},
      {"clean_library", R"({"confirmed":false})", "Confirm before cleaning the library"},
      {"create_job", R"({"request":{"requestId":"a"}})",
       "invalid args `request` for command `create_job`: missing field"},
      {"set_active_preset", R"({"preset":5})",
       "invalid args `preset` for command `set_active_preset`: "},
      {"prefetch_youtube", R"({"url":1})", "invalid args `url` for command `prefetch_youtube`: "},
      {"open_logs", "{}", "Diagnostics are available only in local builds"},
      {"read_logs", R"({"anything":1})", "Diagnostics are available only in local builds"},
  };
  for (const auto& c : cases) {
    auto answer = client.call(c.name, c.arguments);
    ASSERT_TRUE(answer.has_value()) << c.name;
    ASSERT_FALSE(answer->has_value()) << c.name << " answered " << **answer;
    EXPECT_TRUE(answer->error().starts_with(c.answer_start)) << c.name << ": " << answer->error();
  }
}

TEST(CommandTable, JobCommandsReachTheQueue) {
  Fixture f;
  test_support::write_file(f.home.root() / "source.mp4", "not really a video");
  Dispatcher dispatcher = f.with(command_table());
  Client client(dispatcher);

  EXPECT_EQ(*client.call("list_jobs", "{}"), "[]");
  const std::string request =
      R"({"request":)" + app_test::local_batch("req-1", f.home.root() / "source.mp4") + "}";
  auto first = client.call("create_job", request);
  ASSERT_TRUE(first && first->has_value()) << (first ? first->error() : "");
  // The same request again, with the same requestId, answers the job the first one made.
  auto second = client.call("create_job", request);
  ASSERT_TRUE(second && second->has_value());
  auto id = json::Value::parse(**first)["id"];
  EXPECT_EQ(json::Value::parse(**second)["id"], id);  // same requestId, same job
  auto list = client.call("list_jobs", "{}");
  ASSERT_TRUE(list && list->has_value());
  // One job in the list, so the repeat made no second job.
  EXPECT_EQ(json::Value::parse(**list).size(), 1u);
  // Results keep the record's declared key order.
  EXPECT_TRUE((**first).starts_with(R"({"id":)")) << **first;

  // The preset is stored on the queue itself, as the next line reads back.
  EXPECT_EQ(*client.call("set_active_preset", R"({"preset":{"qualityHeight":720}})"), "null");
  EXPECT_EQ(f.queue.active_preset().quality_height, std::optional<std::uint16_t>(720));

  auto folder = client.call("get_output_folder", "{}");
  ASSERT_TRUE(folder && folder->has_value());
  EXPECT_EQ(json::Value::parse(**folder), f.queue.output_dir());

  auto missing = client.call("remove_job", R"({"id":999999})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "null");  // an id that no job has is no error
}

// The browser chosen by command is stored on the queue; an unknown id fails, and an empty id
// clears the choice.
TEST(CommandTable, CookieBrowsers) {
  Fixture f;
  Dispatcher dispatcher = f.with(command_table());
  Client client(dispatcher);
  EXPECT_EQ(*client.call("set_cookie_browser", R"({"browser":"none"})"),
            Result<std::string>(fail("Unsupported browser session")));
  EXPECT_EQ(*client.call("set_cookie_browser", R"({"browser":"firefox"})"), "null");
  EXPECT_EQ(f.queue.cookie_browser().id(), "firefox");  // what the queue's yt-dlp runs read
  EXPECT_EQ(*client.call("set_cookie_browser", R"({"browser":""})"), "null");
  EXPECT_EQ(f.queue.cookie_browser().id(), "");
  auto missing = client.call("set_cookie_browser", "{}");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, Result<std::string>(fail("invalid args `browser` for command "
                                               "`set_cookie_browser`: command set_cookie_browser "
                                               "missing required key browser")));

  // A fresh home has no browser profiles; one Firefox profile folder makes one pair.
  EXPECT_EQ(*client.call("browser_sessions", "{}"), "[]");
  // Made under the fixture home, where browser_sessions looks for profiles.
  std::filesystem::create_directories(f.home.root() / ".mozilla" / "firefox");
  EXPECT_EQ(*client.call("browser_sessions", "{}"), R"([["firefox","Firefox"]])");
}

// In a fresh fixture extension_connected answers false, and backend_url answers a JSON string that
// starts with https.
TEST(CommandTable, ShellCommands) {
  Fixture f;
  Dispatcher dispatcher = f.with(command_table());
  Client client(dispatcher);
  EXPECT_EQ(*client.call("extension_connected", "{}"), "false");
  auto url = client.call("backend_url", "{}");
  ASSERT_TRUE(url && url->has_value());
  EXPECT_TRUE(json::Value::parse(**url).get<std::string>().starts_with("https://"));
}

}  // namespace
}  // namespace app
