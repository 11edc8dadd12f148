// Library commands: the snapshot, folder and clip operations, the hand-off to
// the desktop and the previews.
#include "app/commands.h"
#include "library/clip_ops.h"
#include "library/folder_ops.h"
#include "library/readers.h"
#include "library/scan.h"

namespace app {
namespace {

Result<json::Ordered> null_or(Status status) {
  if (!status) return fail(status.error());
  return json::Ordered(nullptr);
}

Result<json::Ordered> text_or(Result<std::string> text) {
  if (!text) return fail(text.error());
  return json::Ordered(std::move(*text));
}

}  // namespace

void add_library_commands(std::vector<Command>& table) {
  table.push_back({"library_snapshot",
                   Kind::Async,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     auto snapshot = library::library_snapshot(services.queue);
                     if (!snapshot) return fail(snapshot.error());
                     return library::to_ordered(*snapshot);
                   },
                   {}});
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
                     auto parent = args.optional_text("parent");
                     if (!parent) return fail(parent.error());
                     return text_or(library::create_output_folder(services.queue, *name, *parent));
                   },
                   {}});
  table.push_back({"rename_output_folder",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto name = args.text("name");
                     if (!name) return fail(name.error());
                     auto new_name = args.text("newName");
                     if (!new_name) return fail(new_name.error());
                     return text_or(
                         library::rename_output_folder(services.queue, *name, *new_name));
                   },
                   {}});
  table.push_back({"set_folder_color",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto name = args.text("name");
                     if (!name) return fail(name.error());
                     auto color = args.text("color");
                     if (!color) return fail(color.error());
                     return null_or(library::set_folder_color(services.queue, *name, *color));
                   },
                   {}});
  table.push_back({"rename_artifact",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto job_id = args.integer("jobId");
                     if (!job_id) return fail(job_id.error());
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     auto name = args.text("name");
                     if (!name) return fail(name.error());
                     return text_or(
                         library::rename_artifact(services.queue, *job_id, *path, *name));
                   },
                   {}});
  table.push_back({"move_library_items",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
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
}

}  // namespace app
