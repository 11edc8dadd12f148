#pragma once
// The calls the job queue makes into its neighbours (validation, the media
// processor, the YouTube resolver, telemetry), in one place, each in the
// queue's own terms.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/queue_options.h"
#include "platform/app_handle.h"
#include "processor/youtube/resolver.h"
#include "store/base/json.h"
#include "store/base/result.h"
#include "store/database.h"
#include "store/models.h"

namespace net {
class Halt;
}

namespace jobs::services {

// Batch validation; the refusal's sentence.
Status validate(const models::CaptureBatch& batch);
// The media processor's run of one batch.
processor::ProcessResult<std::vector<models::Artifact>> process(
    const models::CaptureBatch& batch, const std::filesystem::path& output_dir,
    const BatchCallbacks& callbacks, processor::youtube::MediaLinks& media_links);
std::optional<std::string> video_id(std::string_view url);
std::optional<std::string> media_cache_key(std::string_view url,
                                           std::optional<std::uint16_t> quality_height);

// The telemetry flusher and the immediate upload through the product API; an
// upload ends, failed, once `halt` is halted.
FlusherHandle start_flusher(const platform::AppHandle& app, const database::Database& db);
bool upload_record(const platform::AppHandle& app, const json::Value& record,
                   std::shared_ptr<const net::Halt> halt);

}  // namespace jobs::services
