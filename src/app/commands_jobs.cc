// Job commands: their bodies are the job queue's operations.
#include "app/commands.h"
#include "store/models.h"

namespace app {

namespace {

// Converts each record with models::to_ordered, keeping the list's order; an empty list gives [].
json::Ordered records(const std::vector<models::JobRecord>& list) {
  json::Ordered array = json::Ordered::array();
  for (const auto& record : list) array.push_back(models::to_ordered(record));
  return array;
}

// A failure passes its error text through; success answers the single record as JSON.
Result<json::Ordered> record_or(Result<models::JobRecord> record) {
  if (!record) return fail(record.error());
  return models::to_ordered(*record);
}

}  // namespace

// Each job body parses its arguments, calls one JobQueue operation and converts the result. The
// AsyncBlocking entries carry a message such as "Could not submit this cut" as their last field;
// the others leave it empty.
void add_job_commands(std::vector<Command>& table) {
  table.push_back({"list_jobs",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     auto list = services.queue.current_list();
                     if (!list) return fail(list.error());
                     // current_list yields a pointer-like handle, so the jobs are read through
                     // (*list)->jobs.
                     return records((*list)->jobs);
                   },
                   {}});
  table.push_back({"create_job", Kind::AsyncBlocking,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // "request" is parsed with models::read_capture_batch, so a malformed batch
                     // fails here before anything is queued.
                     auto request = args.record("request", &models::read_capture_batch);
                     if (!request) return fail(request.error());
                     return record_or(
                         services.queue.enqueue_work(std::move(*request), std::nullopt));
                   },
                   "Could not submit this cut"});
  table.push_back({"retry_job", Kind::AsyncBlocking,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto id = args.integer("id");
                     if (!id) return fail(id.error());
                     // Answers the job's record as retry returns it, so the page receives its
                     // updated state.
                     return record_or(services.queue.retry(*id));
                   },
                   "Could not retry this cut"});
  table.push_back({"abandon_job", Kind::AsyncBlocking,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto id = args.integer("id");
                     if (!id) return fail(id.error());
                     // Both abandon and remove answer null on success; abandon is AsyncBlocking
                     // with its own message, while remove is Sync.
                     return null_or(services.queue.abandon(*id));
                   },
                   "Could not cancel this cut"});
  table.push_back({"remove_job",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto id = args.integer("id");
                     if (!id) return fail(id.error());
                     return null_or(services.queue.remove(*id));
                   },
                   {}});
  table.push_back({"clean_library",
                   Kind::Async,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto confirmed = args.boolean("confirmed");
                     if (!confirmed) return fail(confirmed.error());
                     // A false "confirmed" is refused with its own message, so the library is
                     // cleared only on an explicit true.
                     if (!*confirmed) return fail("Confirm before cleaning the library");
                     return null_or(services.queue.clear_library());
                   },
                   {}});
  table.push_back({"set_active_preset",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto preset = args.record("preset", &models::read_preset);
                     if (!preset) return fail(preset.error());
                     // set_active_preset gives no result to check, so the answer is null whenever
                     // the preset parses.
                     services.queue.set_active_preset(*preset);
                     return json::Ordered(nullptr);
                   },
                   {}});
  table.push_back({"prefetch_youtube",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto url = args.text("url");
                     if (!url) return fail(url.error());
                     // prefetch_url also gives no result; the answer is null whenever "url" reads
                     // as text.
                     services.queue.prefetch_url(*url);
                     return json::Ordered(nullptr);
                   },
                   {}});
  table.push_back({"get_output_folder",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Answers whatever output_dir returns, wrapped as a JSON value.
                     return json::Ordered(services.queue.output_dir());
                   },
                   {}});
  table.push_back({"show_main_window",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // The queue's show Status becomes null or its error text.
                     return null_or(services.queue.show());
                   },
                   {}});
}

}  // namespace app
