// Library commands: the snapshot, folder and clip operations, the hand-off to
// the desktop and the previews.
#include "app/commands.h"
#include "library/clip_ops.h"
#include "library/folder_ops.h"
#include "library/handoff.h"
#include "library/path_rules.h"
#include "library/previews.h"
#include "library/readers.h"
#include "library/scan.h"
#include "preview/images.h"

namespace app {
namespace {

// The desktop ports are always wired in the application; a handle without one
// (a test that does not need it) answers the operation's own failure.
template <class Port>
Result<Port*> port(const std::shared_ptr<Port>& held, std::string_view failure) {
  // A handle with no port answers the failure text given by the caller. The raw pointer returned
  // is valid only while the shared_ptr it came from lives, which is the Services object the body
  // runs with.
  if (!held) return fail(std::string(failure));
  return held.get();
}

// Two named texts, the shape of the rename and colour commands.
Result<std::pair<std::string, std::string>> two_texts(const Args& args, std::string_view first,
                                                      std::string_view second) {
  // The first key is read before the second, and a failure stops at once. A call missing both keys
  // therefore reports only the first.
  auto a = args.text(first);
  if (!a) return fail(a.error());
  auto b = args.text(second);
  if (!b) return fail(b.error());
  return std::pair{std::move(*a), std::move(*b)};
}

// A clip named by its job and file path.
Result<std::pair<std::uint64_t, std::string>> job_path(const Args& args) {
  // "jobId" must read as an unsigned 64-bit integer and is checked before "path". A call missing
  // both names only "jobId" in its error.
  auto job_id = args.integer("jobId");
  if (!job_id) return fail(job_id.error());
  auto path = args.text("path");
  if (!path) return fail(path.error());
  return std::pair{*job_id, std::move(*path)};
}

// Shared by open_artifact and reveal_artifact, which differ only in `reveal`. The path is read
// before the opener port is checked, so a call without "path" reports the missing key even when no
// opener is wired.
Result<json::Ordered> open_path_command(const Args& args, const Services& services, bool reveal) {
  auto path = args.text("path");
  if (!path) return fail(path.error());
  auto opener = port(services.app.opener, "Could not open file");
  if (!opener) return fail(opener.error());
  return null_or(library::open_path(**opener, *path, reveal));
}

// Without "since", the snapshot itself. With it, the snapshot under its
// version, or only the version when it is still the one the caller holds.
Result<std::string> library_snapshot_command(const Args& args, const Services& services) {
  // optional_text reads an absent or null "since" as none. Only a present value that is not a
  // string fails here.
  auto since = args.optional_text("since");
  if (!since) return fail(since.error());
  // The answer comes from the job queue and the shared scan cache. It carries the snapshot as JSON
  // text already written, plus its version, so the snapshot is never parsed and written again.
  auto answer = library::library_snapshot_answer(services.queue, *services.scans);
  if (!answer) return fail(answer.error());
  // With no "since", the raw snapshot text is the whole answer. This is why the command is
  // registered as a text body, not a JSON body.
  if (!*since) return *answer->text;
  // The version goes through json::write_text so it is written as a JSON value. The object around
  // it is joined by hand so the snapshot text can be spliced in unchanged.
  const std::string version = "{\"version\":" + json::write_text(json::Ordered(answer->version));
  // This is an exact comparison. A caller holding version v7 while the cache is still at v7 gets
  // the version with "unchanged" set to true. At any other version the caller gets the version and
  // the snapshot.
  if (**since == answer->version) return version + ",\"unchanged\":true}";
  return version + ",\"snapshot\":" + *answer->text + "}";
}

}  // namespace

// Appends the library commands to the shared table. The dispatcher takes the first command whose
// name matches, so a second entry under the same name would never run.
void add_library_commands(std::vector<Command>& table) {
  // Here the body field is left empty and the function fills text_body, so the dispatcher passes
  // its text through as it stands. With no lost_text, a throw answers the exception's own text.
  table.push_back({"library_snapshot", Kind::Async, {}, {}, &library_snapshot_command});
  table.push_back({"set_output_folder",
                   Kind::Async,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     return null_or(library::set_output_folder(services.queue, *path));
                   },
                   {}});
  table.push_back({"create_output_folder",
                   Kind::Async,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto name = args.text("name");
                     if (!name) return fail(name.error());
                     // An absent or null "parent" is passed on as none. A parent that is present
                     // but not a string fails before anything is created.
                     auto parent = args.optional_text("parent");
                     if (!parent) return fail(parent.error());
                     return text_or(library::create_output_folder(services.queue, *name, *parent));
                   },
                   {}});
  table.push_back(
      {"rename_output_folder",
       Kind::Sync,
       [](const Args& args, const Services& services) -> Result<json::Ordered> {
         // The two texts are read in the order "name", then "newName". This command runs Sync, on
         // the main thread inside the dispatch call.
         auto names = two_texts(args, "name", "newName");
         if (!names) return fail(names.error());
         return text_or(library::rename_output_folder(services.queue, names->first, names->second));
       },
       {}});
  table.push_back({"set_folder_color",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto named = two_texts(args, "name", "color");
                     if (!named) return fail(named.error());
                     return null_or(
                         library::set_folder_color(services.queue, named->first, named->second));
                   },
                   {}});
  table.push_back(
      {"rename_artifact",
       Kind::Sync,
       [](const Args& args, const Services& services) -> Result<json::Ordered> {
         // The clip is identified before the new name is read. Errors therefore come in the order
         // jobId, path, name.
         auto clip = job_path(args);
         if (!clip) return fail(clip.error());
         auto name = args.text("name");
         if (!name) return fail(name.error());
         return text_or(library::rename_artifact(services.queue, clip->first, clip->second, *name));
       },
       {}});
  table.push_back({"move_library_items",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // The items go through library::read_library_items. Any failure that reader
                     // returns is framed under the key "items" with this command's name.
                     auto items = args.record("items", &library::read_library_items);
                     if (!items) return fail(items.error());
                     auto folder = args.text("folder");
                     if (!folder) return fail(folder.error());
                     return null_or(library::move_library_items(services.queue, *items, *folder));
                   },
                   {}});
  table.push_back(
      {"delete_library_items",
       Kind::Sync,
       [](const Args& args, const Services& services) -> Result<json::Ordered> {
         auto items = args.record("items", &library::read_library_items);
         if (!items) return fail(items.error());
         return null_or(library::delete_library_items(services.queue, *services.app.trash, *items));
       },
       {}});
  table.push_back({"copy_artifacts",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // The items are read before the clipboard port is checked, so malformed items
                     // are reported even when no clipboard is wired. The copy's result is wrapped
                     // directly as the answer.
                     auto items = args.record("items", &library::read_copy_artifacts);
                     if (!items) return fail(items.error());
                     auto clipboard =
                         port(services.app.clipboard, "Could not copy files to the clipboard");
                     if (!clipboard) return fail(clipboard.error());
                     auto copied = library::copy_artifacts(services.queue, **clipboard, *items);
                     if (!copied) return fail(copied.error());
                     return json::Ordered(*copied);
                   },
                   {}});
  // Answered from the desktop's callback on the main thread, which a body
  // running there could only wait for by spinning a nested loop.
  table.push_back({"clipboard_text",
                   Kind::Async,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Takes no arguments. The clipboard's text, or its failure, becomes the
                     // answer through text_or.
                     auto clipboard = port(services.app.clipboard, "Could not read the clipboard");
                     if (!clipboard) return fail(clipboard.error());
                     return text_or((*clipboard)->text());
                   },
                   {}});
  table.push_back({"open_artifact",
                   Kind::Network,
                   [](const Args& args, const Services& services) {
                     // This runs on the network lane with reveal false. reveal_artifact below is
                     // identical except that it passes true.
                     return open_path_command(args, services, false);
                   },
                   {}});
  table.push_back({"reveal_artifact",
                   Kind::Network,
                   [](const Args& args, const Services& services) {
                     return open_path_command(args, services, true);
                   },
                   {}});
  table.push_back({"open_source_url",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // Runs Sync on the main thread. It uses the same opener port and the same
                     // failure text as the two path commands above.
                     auto url = args.text("url");
                     if (!url) return fail(url.error());
                     auto opener = port(services.app.opener, "Could not open file");
                     if (!opener) return fail(opener.error());
                     return null_or(library::open_source_url(**opener, *url));
                   },
                   {}});
  table.push_back({"artifact_details",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto clip = job_path(args);
                     if (!clip) return fail(clip.error());
                     auto details =
                         library::artifact_details(services.queue, clip->first, clip->second);
                     if (!details) return fail(details.error());
                     // The details are converted into the ordered JSON answer by
                     // library::to_ordered.
                     return library::to_ordered(*details);
                   },
                   {}});
  table.push_back({"clip_storyboard",
                   Kind::Storyboard,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // Runs on the storyboard lane. It shares the preview cache locks and the
                     // tools stop with draggable_artifact, so stopping the lanes also ends the
                     // tools this call starts.
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     return text_or(
                         preview::storyboard(*path, *services.previews, *services.tools));
                   },
                   {}});
  table.push_back({"source_preview",
                   Kind::Preview,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // The source record is read by models::read_source. The preview also uses the
                     // queue's cookie browser and runs on the preview pool.
                     auto source = args.record("source", &models::read_source);
                     if (!source) return fail(source.error());
                     auto preview = library::source_preview(
                         *source, services.queue.cookie_browser(), *services.tools);
                     if (!preview) return fail(preview.error());
                     return library::to_ordered(*preview);
                   },
                   {}});
  table.push_back({"draggable_artifact",
                   Kind::Preview,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto clip = job_path(args);
                     if (!clip) return fail(clip.error());
                     // The clip is read before the icon port is checked, so a malformed clip is
                     // reported first. The drag image uses the same cache locks and tools stop as
                     // the storyboard.
                     auto icons = port(services.app.file_icon, "File icon unavailable");
                     if (!icons) return fail(icons.error());
                     auto drag =
                         library::draggable_artifact(services.queue, **icons, *services.previews,
                                                     *services.tools, clip->first, clip->second);
                     if (!drag) return fail(drag.error());
                     return library::to_ordered(*drag);
                   },
                   {}});
  // Runs on the blocking pool. This is the only command here with a lost_text, so a throw answers
  // "Could not submit this cut" rather than the exception's text.
  table.push_back({"replace_job", Kind::AsyncBlocking,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // The request batch is read before the clip, so its errors are reported
                     // first.
                     auto request = args.record("request", &models::read_capture_batch);
                     if (!request) return fail(request.error());
                     auto clip = job_path(args);
                     if (!clip) return fail(clip.error());
                     auto& [job_id, path] = *clip;
                     // owned_artifact must succeed before anything is queued. When it fails,
                     // nothing is enqueued and its error is the answer.
                     if (auto owned = library::owned_artifact(services.queue, job_id, path);
                         !owned) {
                       return fail(owned.error());
                     }
                     // The request is queued as a Replacement of that job and path. The path is
                     // moved because nothing reads it afterwards. The answer is the queued record.
                     auto record = services.queue.enqueue_work(
                         std::move(*request), jobs::Replacement{job_id, std::move(path)});
                     if (!record) return fail(record.error());
                     return models::to_ordered(*record);
                   },
                   "Could not submit this cut"});
}

}  // namespace app
