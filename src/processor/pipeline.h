#pragma once
// One capture request in, clip files out. Built for interruption: all work of a
// job lives in a staging folder inside the output folder; every finished cut
// leaves a range marker, the files to publish are written down before anything
// moves, and a completion marker records a finished publish. A later run of the
// same request resumes from the furthest point these files prove.
#include <filesystem>
#include <string>
#include <vector>

#include "processor/acquire.h"
#include "processor/callbacks.h"
#include "processor/error.h"
#include "store/models.h"

namespace processor {

// Name of the staging folder, ".mivra-{requestId}".
std::string staging_folder_name(const std::string& request_id);
// Name of the completion marker, ".mivra-{requestId}.completed.json".
std::string completion_marker_name(const std::string& request_id);
// Name of a cut's range marker inside the staging folder. Range ids allow no
// dot, so these names never meet "publish.json" or any work file.
std::string range_marker_name(const std::string& range_id);
// Name of the publish list inside the staging folder.
inline constexpr const char* kPublishListName = "publish.json";

// Runs the batch on the caller's thread, which has the job's Cancellation
// entered; cuts run two at a time on threads of their own. Answers the
// artifacts in cut order (one for a combined batch). Local sources need
// nothing from `context`.
ProcessResult<std::vector<models::Artifact>> process_batch_with_methods(
    const models::CaptureBatch& batch, const std::filesystem::path& output_folder,
    const ProgressCallback& progress, const RangeCallback& range_progress,
    const MethodCallback& method, const AcquireContext& context = {});

// Moves the staged files of a publish list to their final names (never
// replacing anything), writes the completion marker and removes the staging
// folder. Continues an interrupted earlier publish.
ProcessResult<std::vector<models::Artifact>> publish(const std::filesystem::path& publish_list,
                                                     const std::filesystem::path& completion_marker,
                                                     const std::filesystem::path& staging_folder);

// The concat list of a combined file: one "file '...'" line per clip.
std::string combine(const std::vector<std::filesystem::path>& clips);

// Renames `from` to `to` unless something exists at `to` (EEXIST then).
// Answers errno on failure.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace processor
