#pragma once
// Operations that change clip files: rename, move into a folder, delete (to
// the Trash). The store follows the disk; only recorded clips are touched.
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "platform/trash.h"
#include "store/base/result.h"
#include "store/models.h"

namespace library {

// Answers the clip's new path.
Result<std::string> rename_artifact(const jobs::JobQueue& queue, std::uint64_t job_id,
                                    const std::string& path, const std::string& name);
// Moves the clips among `items` into `folder` ("" is the output folder).
Status move_library_items(const jobs::JobQueue& queue,
                          const std::vector<models::LibraryItem>& items, const std::string& folder);
Status delete_library_items(const jobs::JobQueue& queue, platform::Trash& trash,
                            const std::vector<models::LibraryItem>& items);

}  // namespace library
