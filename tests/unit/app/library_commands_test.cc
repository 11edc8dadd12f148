// The library, hand-off and preview commands through the command table, on a
// real queue and store with fake desktop ports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/commands.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/desktop_handoff_fakes.h"
#include "tests/support/wait.h"
#include "tests/unit/app/command_client.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Each test gets the home, queue and app from QueueHome, plus clipboard, opener and file-icon
// ports that record what the commands ask of the desktop, so a test can check both the answer and
// what reached the desktop.
struct LibraryCommands : ::testing::Test, app_test::QueueHome {
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::shared_ptr<test_support::FakeClipboard> clipboard =
      std::make_shared<test_support::FakeClipboard>();
  std::shared_ptr<test_support::FakeOpener> opener = std::make_shared<test_support::FakeOpener>();
  std::shared_ptr<test_support::FakeFileIcon> icons =
      std::make_shared<test_support::FakeFileIcon>();
  // SetUp creates this folder and makes it the queue's output folder, so clip.mp4 written here
  // counts as a library file and created folders land under it.
  fs::path out = home.root() / "out";
  // Both are built in SetUp only after the recording ports are set on app and the output folder is
  // set on the queue.
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Client> client;
  // Id of the one completed job seeded in SetUp; item() and the argument strings in the tests
  // splice it in as a JSON number.
  std::uint64_t job = 0;

  // The order matters: ports and output folder first, then the dispatcher over the command table,
  // then the job whose artifact points at a file that already exists.
  void SetUp() override {
    app.clipboard = clipboard;
    app.opener = opener;
    app.file_icon = icons;
    fs::create_directories(out);
    queue.set_output_dir(out);
    dispatcher = std::make_unique<Dispatcher>(command_table(), Services{queue, app}, runtime);
    client = std::make_unique<Client>(*dispatcher);
    // One completed job with one clip.
    models::CaptureBatch batch;
    batch.request_id = "req-1";
    batch.source = models::Source::YouTube{"https://youtu.be/abcdefghijk", {}};
    batch.ranges.push_back({"r1", 0, 1000, models::MediaKind::Video});
    const auto store = queue.store();
    // The stored job's id is read from the first member of what insert_once answers; the ASSERT
    // below fails the test if the update does not apply.
    job = store.insert_once(batch)->first.id;
    // This text is 18 bytes long, which is the fileSize that artifact_details reports later.
    test_support::write_file(out / "clip.mp4", "not really a video");
    // Marks the job Completed at stage Completed with progress 100 and one Video artifact for
    // range r1 at 640 by 360; artifact_details turns those numbers into the resolution text "640 ×
    // 360".
    ASSERT_TRUE(
        store.update(job, models::JobStatus::Completed, models::JobStage::Completed, 100,
                     {{models::ArtifactKind::Video, (out / "clip.mp4").string(), "r1", 640, 360}},
                     std::nullopt));
  }

  // One selection for copy_artifacts; for job 1 it reads
  // {"kind":"artifact","jobId":1,"path":"<out>/clip.mp4"}, with the path spliced in as it is.
  std::string item() const {
    return R"~({"kind":"artifact","jobId":)~" + std::to_string(job) + R"~(,"path":")~" +
           (out / "clip.mp4").string() + R"~("})~";
  }

  // The answer as "ok <json>" or "error <text>".
  std::string call(const std::string& name, const std::string& arguments) {
    // The outer result is empty when the table has no such name; otherwise the inner result holds
    // the answer's JSON text or the error text.
    auto answer = client->call(name, arguments);
    if (!answer) return "not found";
    return *answer ? "ok " + **answer : "error " + answer->error();
  }
};

// The rows run in order and depend on each other: "Trips" exists after the first row, so the
// second row gets "Trips (2)", which is renamed to "Later" and then coloured.
TEST_F(LibraryCommands, AnswersAndErrorsThroughTheTable) {
  const std::string clip = (out / "clip.mp4").string();
  const std::string id = std::to_string(job);
  // The trailing blank lines show that clipboard_text returns the text as it is, with the newlines
  // escaped in the JSON string.
  clipboard->set_text("https://youtu.be/x\n\n");
  const std::pair<std::pair<std::string, std::string>, std::string> rows[] = {
      {{"create_output_folder", R"~({"name":"Trips"})~"}, R"~(ok "Trips")~"},
      {{"create_output_folder", R"~({"name":"Trips","parent":null})~"}, R"~(ok "Trips (2)")~"},
      {{"create_output_folder", R"~({"name":"2024","parent":"Trips"})~"}, R"~(ok "Trips/2024")~"},
      {{"rename_output_folder", R"~({"name":"Trips (2)"})~"},
       "error invalid args `newName` for command `rename_output_folder`: command "
       "rename_output_folder missing required key newName"},
      {{"rename_output_folder", R"~({"name":"Trips (2)","newName":"Later"})~"}, R"~(ok "Later")~"},
      {{"set_folder_color", R"~({"name":"Later","color":"#abcdef"})~"}, "ok null"},
      {{"set_folder_color", R"~({"name":"Later","color":"red"})~"}, "error Use a hex folder color"},
      {{"copy_artifacts", R"~({"items":[)~" + item() + "," + item() + "]}"}, "ok 2"},
      {{"copy_artifacts", R"~({"items":[]})~"}, "error Select a clip to copy"},
      {{"copy_artifacts", R"~({"items":[{"path":"x"}]})~"},
       "error invalid args `items` for command `copy_artifacts`: missing field `jobId` at line 1 "
       "column 22"},
      {{"clipboard_text", "{}"}, R"~(ok "https://youtu.be/x\n\n")~"},
      {{"reveal_artifact", R"~({"path":")~" + clip + R"~("})~"}, "ok null"},
      {{"open_artifact", R"~({"path":")~" + clip + R"~(.gone"})~"}, "error File no longer exists"},
      {{"open_source_url", R"~({"url":"https://www.youtube.com/watch?v=abcdefghijk"})~"},
       "ok null"},
      {{"open_source_url", R"~({"url":"http://www.youtube.com/"})~"}, "error Invalid source link"},
      {{"artifact_details", R"~({"jobId":)~" + id + R"~(,"path":")~" + clip + R"~(.gone"})~"},
       "error File not found"},
      {{"clip_storyboard", R"~({"path":")~" + clip + R"~(.gone"})~"},
       "error No such file or directory (os error 2)"},
      {{"draggable_artifact", R"~({"jobId":)~" + id + R"~(,"path":"/elsewhere.mp4"})~"},
       "error File is not in the Mivra library"},
      {{"source_preview",
        R"~({"source":{"kind":"local","path":")~" + clip + R"~(.gone","title":"x"}})~"},
       "error ERROR"},
      {{"replace_job",
        R"~({"request":{"requestId":"r2","source":{"kind":"local","path":")~" + clip +
            R"~(","title":"x"},"outputMode":"separate","preset":{"qualityHeight":null},"ranges":[{"id":"r1","startMs":0,"endMs":1000,"mediaKind":"video"}]},"jobId":)~" +
            id + R"~(,"path":"/not/recorded.mp4"})~"},
       "error File is not in the Mivra library"},
      {{"set_output_folder", R"~({"path":")~" + clip + R"~("})~"},
       "error Choose an existing folder."},
  };
  for (const auto& [request, expected] : rows) {
    const auto& [name, arguments] = request;
    const std::string answer = call(name, arguments);
    // "error ERROR" marks a row whose error text is not pinned down; only the "error " prefix is
    // checked.
    if (expected == "error ERROR") {
      EXPECT_TRUE(answer.starts_with("error ")) << name << ": " << answer;
    } else {
      EXPECT_EQ(answer, expected) << name << " " << arguments;
    }
  }
  // copy_artifacts put the canonical path on the clipboard once per item, which gives two entries
  // for the two-item row; the empty and malformed rows added nothing.
  const std::string real = fs::canonical(clip).string();
  EXPECT_EQ(clipboard->files(), (std::vector<std::string>{real, real}));
  // The reveal keeps the path as given, and the https link is opened as a uri; the failed open of
  // ".gone" and the rejected http link left no record.
  EXPECT_EQ(opener->calls(),
            (std::vector<std::string>{"reveal " + clip,
                                      "uri https://www.youtube.com/watch?v=abcdefghijk"}));
  // The rename row moved "Trips (2)" to "Later" on disk.
  EXPECT_TRUE(fs::is_directory(out / "Later"));
  // replace_job was refused for a path the job does not record, so the queue still holds only the
  // seeded job.
  EXPECT_EQ(queue.list()->size(), 1u);  // no replacement job was submitted
}

// createdAt varies from run to run, so key order is checked by prefix and suffix instead of the
// whole text.
TEST_F(LibraryCommands, RecordsComeBackInTheirDeclaredKeyOrder) {
  const std::string clip = (out / "clip.mp4").string();
  const std::string details = call("artifact_details", R"~({"jobId":)~" + std::to_string(job) +
                                                           R"~(,"path":")~" + clip + R"~("})~");
  EXPECT_TRUE(details.starts_with(R"~(ok {"name":"clip.mp4","path":")~" + clip +
                                  R"~(","fileSize":18,"resolution":"640 × 360","createdAt":")~"))
      << details;
  EXPECT_TRUE(details.ends_with(R"~(,"sourceUrl":"https://youtu.be/abcdefghijk"})~")) << details;

  // With no "since" the answer is the bare snapshot object, outputFolder first and error last; the
  // empty folders and missing lists show that only clip.mp4 sits in the output folder.
  const std::string snapshot = call("library_snapshot", "{}");
  EXPECT_TRUE(
      snapshot.starts_with(R"~(ok {"outputFolder":")~" + out.string() + R"~(","jobs":[{"id":)~"))
      << snapshot;
  EXPECT_TRUE(snapshot.ends_with(R"~("folders":[],"modified":{},"missing":[],"error":null})~"))
      << snapshot;

  // Not a video: ffmpeg makes no frame, so the file's icon is the drag image.
  // The YouTube thumbnail host is unreachable here (no network in tests).
  test_support::ScopedEnv thumbnails("MIVRA_THUMBNAIL_BASE", "https://127.0.0.1:9");
  const std::string drag = call("draggable_artifact", R"~({"jobId":)~" + std::to_string(job) +
                                                          R"~(,"path":")~" + clip + R"~("})~");
  // The path comes back canonical, and the icon comes from the file-icon port, whose file name
  // ends in ".icon.png".
  EXPECT_TRUE(
      drag.starts_with(R"~(ok {"path":")~" + fs::canonical(clip).string() + R"~(","iconPath":")~"))
      << drag;
  EXPECT_TRUE(drag.ends_with(R"~(.icon.png"})~")) << drag;
}

// The window's polling: "since" carries the version it holds; the answer is
// only the version while nothing changed, else the version and the snapshot.
TEST_F(LibraryCommands, SnapshotSinceAVersionAnswersOnlyWhatChanged) {
  // Strips the three-character "ok " prefix and reads "version" from the JSON that remains.
  const auto version_of = [](const std::string& answer) {
    return json::Value::parse(answer.substr(3)).at("version").get<std::string>();
  };
  // write_text quotes the version as a JSON string, so "" becomes {"since":""}.
  const auto since = [&](const std::string& version) {
    return call("library_snapshot", R"~({"since":)~" + json::write_text(version) + "}");
  };

  // An empty version held by the window gets the full snapshot together with a version.
  const std::string first = since("");
  ASSERT_TRUE(first.starts_with(R"~(ok {"version":")~")) << first;
  EXPECT_NE(first.find(R"~(","snapshot":{"outputFolder":")~"), std::string::npos) << first;
  EXPECT_FALSE(version_of(first).empty());

  // The first call started the folder's scan; once its result is in (the
  // clip's time shows), the version holds. An "unchanged" seen before that
  // proves nothing: the scan may still be running.
  const std::string clip_time = json::write_text((out / "clip.mp4").string()) + ":";
  ASSERT_TRUE(test_support::wait_until([&] {
    return call("library_snapshot", "{}").find(R"~("modified":{)~" + clip_time) !=
           std::string::npos;
  }));
  // Each pass adopts the version just answered; the loop ends when an answer reports "unchanged"
  // for the version held, or after 10 seconds, and the ASSERT then tells which of the two
  // happened.
  std::string held = version_of(first);
  const std::string unchanged_tail = R"~(","unchanged":true})~";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last;
  while (last != R"~(ok {"version":")~" + held + unchanged_tail &&
         std::chrono::steady_clock::now() < deadline) {
    last = since(held);
    held = version_of(last);
  }
  ASSERT_EQ(last, R"~(ok {"version":")~" + held + unchanged_tail);

  // Without "since", today's snapshot object; under a version it is the same text.
  const std::string plain = call("library_snapshot", "{}");
  ASSERT_TRUE(plain.starts_with(R"~(ok {"outputFolder":)~")) << plain;
  // A version this run never gave out is treated as a change: the answer wraps the same text the
  // plain call gave, under the held version.
  EXPECT_EQ(since("from another run"),
            R"~(ok {"version":")~" + held + R"~(","snapshot":)~" + plain.substr(3) + "}");
  EXPECT_EQ(since(held), R"~(ok {"version":")~" + held + unchanged_tail);

  // A user operation changes a job: a new version with the change in it.
  ASSERT_EQ(
      call("rename_artifact", R"~({"jobId":)~" + std::to_string(job) + R"~(,"path":")~" +
                                  (out / "clip.mp4").string() + R"~(","name":"renamed.mp4"})~"),
      "ok " + json::write_text((out / "renamed.mp4").string()));
  const std::string changed = since(held);
  EXPECT_NE(version_of(changed), held);
  EXPECT_NE(changed.find(R"~(","snapshot":{"outputFolder":")~"), std::string::npos) << changed;
  EXPECT_NE(changed.find("renamed.mp4"), std::string::npos) << changed;

  // "since" must be a string; the number 5 fails argument parsing with the key named in the error.
  EXPECT_TRUE(call("library_snapshot", R"~({"since":5})~")
                  .starts_with("error invalid args `since` for command `library_snapshot`: "));
}

}  // namespace
}  // namespace app
