/*
 * Carries out the support chat requests. It gets the shared API client through the context's cell,
 * fetches the installation token, and sends a GET or a multipart POST to the messages path with
 * that token as a header. The reply becomes a record or a user-facing text. A send checks its text
 * before any network step and reads the screenshot only after the token is obtained.
 */
#include "support/support.h"

#include <algorithm>

#include "store/base/files.h"
#include "store/base/utf8.h"
#include "telemetry/installation.h"

namespace support {
namespace {

// A non-2xx reply gives the server's own failure text. A truncated or unreadable 2xx body gives
// only the fallback, so the reader's error text never reaches the user.
template <class T>
Result<T> read_reply(const telemetry::ApiResponse& reply, std::string_view fallback,
                     json::Read<T> (*read)(std::string_view)) {
  if (!reply.success()) return fail(failure_text(reply, fallback));
  if (!reply.body_complete) return fail(std::string(fallback));
  json::Read<T> record = read(reply.body);
  if (!record) return fail(std::string(fallback));
  return std::move(*record);
}

// Each request carries the token under telemetry's installation header name.
std::vector<telemetry::Header> token_header(const std::string& token) {
  return {{std::string(telemetry::kInstallationHeader), token}};
}

}  // namespace

// Copies the context's config with the 20-second time-out. The cell keeps the first client it
// builds, so later calls get that client whatever config they pass.
Result<telemetry::ApiClient> client(const telemetry::Context& context) {
  telemetry::ApiConfig config = context.api;
  config.timeout = kClientTimeout;
  return context.support_client->get(config);
}

// Takes a string "detail" from an object body, or the first element of an array that starts with a
// string, e.g. ["Too many messages"]. Anything else, including a truncated body, gives fallback.
std::string failure_text(const telemetry::ApiResponse& reply, std::string_view fallback) {
  if (!reply.body_complete) return std::string(fallback);
  Result<json::Node> body = json::parse(reply.body);
  if (!body) return std::string(fallback);
  if (body->is_object()) {
    if (const json::Node* detail = body->find("detail"); detail != nullptr && detail->is_string())
      return detail->text;
  } else if (body->is_array() && !body->items.empty() && body->items.front().is_string()) {
    return body->items.front().text;
  }
  return std::string(fallback);
}

Result<SupportThread> read_thread_reply(const telemetry::ApiResponse& reply) {
  return read_reply(reply, kLoadFailed, read_thread);
}

Result<SupportMessage> read_message_reply(const telemetry::ApiResponse& reply) {
  return read_reply(reply, kSendFailed, read_message);
}

// Invalid UTF-8 is replaced rather than refused. Characters are counted by text::char_count after
// trimming, so whitespace-only text counts 0 and fails.
Result<std::string> message_text(std::string_view text) {
  const std::string valid =
      text::is_valid_utf8(text) ? std::string(text) : text::decode_lossy(text);
  const std::string_view trimmed = text::trim(valid);
  const std::size_t chars = text::char_count(trimmed);
  if (chars == 0 || chars > kMaxTextChars) return fail(std::string(kTextInvalid));
  return std::string(trimmed);
}

std::string screenshot_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path with no usable final name, such as one ending in a separator, gets a default name.
  if (name.empty() || name == "." || name == "..") return "screenshot.png";
  return name;
}

std::string screenshot_content_type(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A name with no dot, or only a leading dot like ".png", defaults to PNG. Otherwise the
  // extension is compared lower-cased, so "SHOT.JPG" is image/jpeg, and unknown extensions are
  // sent as PNG.
  if (dot == std::string_view::npos || dot == 0) return "image/png";
  std::string extension(file_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

Result<telemetry::FormPart> screenshot_part(const std::filesystem::path& path) {
  Result<std::string> bytes = files::read_up_to(path, kMaxScreenshotBytes);
  if (!bytes) return fail(std::string(kScreenshotUnreadable));
  // A result longer than the cap is refused as too large rather than sent cut short.
  if (bytes->size() > kMaxScreenshotBytes) return fail(std::string(kScreenshotTooLarge));
  const std::string name = screenshot_file_name(path);
  return telemetry::FormPart{"screenshot", std::move(*bytes), name, screenshot_content_type(name)};
}

Result<SupportThread> support_messages(const telemetry::Context& context) {
  Result<telemetry::ApiClient> shared = client(context);
  if (!shared) return fail(shared.error());
  Result<std::string> token = telemetry::installation_token(*shared, context);
  if (!token) return fail(token.error());
  // A transport failure becomes the generic unreachable text; HTTP error statuses are left to the
  // reply reader.
  telemetry::ApiResult reply = shared->get(kMessagesPath, token_header(*token));
  if (!reply) return fail(std::string(kUnreachable));
  return read_thread_reply(*reply);
}

Result<SupportMessage> send_support_message(const telemetry::Context& context,
                                            std::string_view text,
                                            const std::optional<std::string>& screenshot_path) {
  Result<std::string> trimmed = message_text(text);
  if (!trimmed) return fail(trimmed.error());
  Result<telemetry::ApiClient> shared = client(context);
  if (!shared) return fail(shared.error());
  Result<std::string> token = telemetry::installation_token(*shared, context);
  if (!token) return fail(token.error());

  // The trimmed text goes as a plain form field with no file name or content type.
  std::vector<telemetry::FormPart> form{{"text", std::move(*trimmed), std::nullopt, std::nullopt}};
  if (screenshot_path) {
    Result<telemetry::FormPart> screenshot = screenshot_part(*screenshot_path);
    if (!screenshot) return fail(screenshot.error());
    form.push_back(std::move(*screenshot));
  }
  telemetry::ApiResult reply = shared->post_form(kMessagesPath, form, token_header(*token));
  if (!reply) return fail(std::string(kUnreachable));
  return read_message_reply(*reply);
}

}  // namespace support
