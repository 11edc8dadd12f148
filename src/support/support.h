#pragma once
// The support chat client: the installation's conversation with support, and
// sending a message with an optional screenshot.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/base/result.h"
#include "support/records.h"
#include "telemetry/api_client.h"
#include "telemetry/context.h"

namespace support {

inline constexpr std::string_view kMessagesPath = "/api/support/v1/messages/";
inline constexpr std::chrono::seconds kClientTimeout{20};
inline constexpr std::size_t kMaxTextChars = 1000;
inline constexpr std::size_t kMaxScreenshotBytes = 2'097'152;

inline constexpr std::string_view kTextInvalid = "Write a message up to 1,000 characters";
inline constexpr std::string_view kUnreachable = "Could not reach support";
inline constexpr std::string_view kLoadFailed = "Could not load support";
inline constexpr std::string_view kSendFailed = "Could not send message";
inline constexpr std::string_view kScreenshotUnreadable = "Could not read screenshot";
inline constexpr std::string_view kScreenshotTooLarge = "Screenshot must be 2 MB or smaller";

// The one client of these commands, built on first use (20-second time-out).
Result<telemetry::ApiClient> client(const telemetry::Context& context);

// The conversation of this installation.
Result<SupportThread> support_messages(const telemetry::Context& context);

// Sends a message; the text is trimmed and must keep 1 to 1,000 characters.
Result<SupportMessage> send_support_message(const telemetry::Context& context,
                                            std::string_view text,
                                            const std::optional<std::string>& screenshot_path);

// ---- pieces, in the order a send uses them ---------------------------------

// The trimmed text, or kTextInvalid.
Result<std::string> message_text(std::string_view text);

// The screenshot form part: file name, content type by extension, bytes unchanged.
Result<telemetry::FormPart> screenshot_part(const std::filesystem::path& path);
std::string screenshot_file_name(const std::filesystem::path& path);
std::string screenshot_content_type(std::string_view file_name);

// The reply rule: a 2xx body read as the record (kLoadFailed / kSendFailed
// when it does not read), any other status the server's own failure text.
Result<SupportThread> read_thread_reply(const telemetry::ApiResponse& reply);
Result<SupportMessage> read_message_reply(const telemetry::ApiResponse& reply);

// The failure text of a reply outside 2xx, or `fallback`.
std::string failure_text(const telemetry::ApiResponse& reply, std::string_view fallback);

}  // namespace support
