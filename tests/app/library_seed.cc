/*
 * Fills a store database directly with completed jobs, and writes a one-byte clip file for each of
 * their artifacts, so window tests get a large library without running cuts. Each job gets three
 * clips: two at the output folder's top, suffixed 'a' and 'b', and one inside a folder chosen by
 * job index modulo the folder count. File times and created_at both fall as the job index rises,
 * so job 0 is the newest. All rows go in through one prepared statement inside one transaction.
 */
#include "tests/app/library_seed.h"

#include <chrono>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "store/database.h"
#include "store/models.h"
#include "tests/support/temp_dir.h"

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// For example, job 7 and 'a' give out/clip-7-a.mp4, the same path that seed_library writes.
fs::path top_clip(const fs::path& out, int job, char which) {
  return out / ("clip-" + std::to_string(job) + "-" + which + ".mp4");
}

// folders must be positive, since it is used as the divisor in job % folders.
Status seed_library(const fs::path& database_file, const fs::path& out, int jobs, int folders) {
  auto db = database::Database::open(database_file);
  if (!db) return fail(db.error());
  auto connection = db->connection();
  if (!connection) return fail(connection.error());
  SQLite::Transaction transaction(connection->sql());
  SQLite::Statement insert(connection->sql(),
                           "INSERT INTO jobs (id, request_id, request_json, status, stage, "
                           "artifacts_json, created_at) VALUES (?, ?, ?, 'completed', "
                           "'completed', ?, ?)");
  // Seeded clips are dated an hour back, so a clip that a real cut writes during the test is newer
  // than all of them.
  const auto newest = fs::file_time_type::clock::now() - 1h;
  for (int job = 0; job < jobs; ++job) {
    models::CaptureBatch batch;
    batch.request_id = "large-" + std::to_string(job);
    batch.source = models::Source::Local{"/videos/source.mp4", "Source " + std::to_string(job)};
    batch.ranges = {{"r", 0, 1000, models::MediaKind::Video}};
    const fs::path folder = out / ("Folder " + std::to_string(job % folders));
    std::vector<models::Artifact> artifacts;
    for (const fs::path& file : {top_clip(out, job, 'a'), top_clip(out, job, 'b'),
                                 folder / ("clip-" + std::to_string(job) + ".mp4")}) {
      fs::create_directories(file.parent_path());
      test_support::write_file(file, "x");
      // Job 5's three clips all get newest minus 5 s, so a job's 'a' and 'b' clips share one time.
      fs::last_write_time(file, newest - std::chrono::seconds(job));
      artifacts.push_back({models::ArtifactKind::Video, file.string(), "r", 160, 90});
    }
    // Ids start at 1, not 0.
    insert.bind(1, job + 1);
    insert.bind(2, batch.request_id);
    insert.bind(3, models::to_text(batch));
    insert.bind(4, models::to_text(artifacts));
    // With 2000 jobs, job 0 gets created_at 2000 and job 1999 gets 1, the same order as the file
    // times.
    insert.bind(5, static_cast<std::int64_t>(jobs - job));
    insert.exec();
    // Reset lets the same statement be bound again for the next job.
    insert.reset();
  }
  // If anything throws before this point, the SQLiteCpp Transaction rolls back when it is
  // destroyed, so no rows are kept.
  transaction.commit();
  return {};
}

}  // namespace app_test
