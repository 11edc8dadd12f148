/*
 * Adapts the job queue's calls to batch validation, the media processor, the YouTube URL helpers
 * and telemetry. Their results come back as the queue's `Status`, optional values or a plain
 * success flag. The immediate upload builds its own telemetry context and API client on each call,
 * with a longer timeout and the caller's halt.
 */
#include "jobs/services.h"

#include <chrono>

#include "net/https.h"
#include "processor/pipeline.h"
#include "processor/validate.h"
#include "processor/youtube/command.h"
#include "processor/youtube/resolver.h"
#include "telemetry/api_client.h"
#include "telemetry/context.h"
#include "telemetry/flusher.h"
#include "telemetry/installation.h"

namespace jobs::services {
namespace {

// A final state's own upload may take longer than one of the flusher's.
constexpr std::chrono::seconds kImmediateUploadTimeout{10};

}  // namespace

Status validate(const models::CaptureBatch& batch) {
  processor::ProcessStatus valid = processor::validate_batch(batch);
  // The processor's error is reduced to its display text.
  if (!valid) return fail(valid.error().display());
  return {};
}

processor::ProcessResult<std::vector<models::Artifact>> process(
    const models::CaptureBatch& batch, const std::filesystem::path& output_dir,
    const BatchCallbacks& callbacks, processor::youtube::MediaLinks& media_links) {
  // The callbacks are passed member by member. The media links are passed by address, so the
  // caller's object must outlive the call.
  return processor::process_batch_with_methods(batch, output_dir, callbacks.progress,
                                               callbacks.range, callbacks.method,
                                               {.media_links = &media_links});
}

std::optional<std::string> video_id(std::string_view url) {
  return processor::youtube::video_id(url);
}

std::optional<std::string> media_cache_key(std::string_view url,
                                           std::optional<std::uint16_t> quality_height) {
  return processor::youtube::cache_key(url, quality_height);
}

FlusherHandle start_flusher(const platform::AppHandle& app, const database::Database& db) {
  // Both returned functions capture the same shared flusher, which lives as long as either of them
  // does. The result of `wake` is ignored.
  auto flusher = std::make_shared<telemetry::Flusher>(telemetry::make_context(app.settings), db);
  return FlusherHandle{.wake = [flusher] { (void)flusher->wake(); },
                       .stop = [flusher] { flusher->stop(); }};
}

bool upload_record(const platform::AppHandle& app, const json::Value& record,
                   std::shared_ptr<const net::Halt> halt) {
  telemetry::Context context = telemetry::make_context(app.settings);
  telemetry::ApiConfig config = context.api;
  // Overrides only the timeout and halt of the settings-derived config.
  config.timeout = kImmediateUploadTimeout;
  config.halt = std::move(halt);
  Result<telemetry::ApiClient> client = telemetry::ApiClient::make(config);
  // Every failure on the way gives false without its error: no client, no installation token, a
  // failed request or a non-success answer.
  if (!client) return false;
  Result<std::string> token = telemetry::installation_token(*client, context);
  if (!token) return false;
  // The record is written in canonical form, with the installation token sent as a header.
  telemetry::ApiResult answer =
      client->post_json(telemetry::kTelemetryPath, json::write_canonical(record),
                        {{std::string(telemetry::kInstallationHeader), *token}});
  return answer && answer->success();
}

}  // namespace jobs::services
