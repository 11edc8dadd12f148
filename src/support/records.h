#pragma once
// The support conversation as the server gives it, and as the interface gets it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/json.h"

namespace support {

struct SupportMessage {
  std::string id;
  std::string sender;  // as the server names it; the interface treats "user" as the user's own
  std::string text;
  std::optional<std::string> screenshot_url;
  std::string created_at;  // passed on as the server wrote it
};

struct SupportThread {
  std::string avatar_url;
  std::vector<SupportMessage> messages;
};

// Readers of a server reply body: one object, unknown keys skipped, a field
// given twice (under either of its names) refused, required fields and types
// enforced. The error text is the reader's own and is never shown as such.
json::Read<SupportThread> read_thread(std::string_view body);
json::Read<SupportMessage> read_message(std::string_view body);

// Camel-case keys in declaration order; an absent screenshot URL is null.
json::Ordered to_json(const SupportMessage& message);
json::Ordered to_json(const SupportThread& thread);

}  // namespace support
