/*
 * Reads support records from a parsed JSON tree by matching each member against a table of Field
 * entries. Each entry holds its accepted key names, a required flag and a setter that writes into
 * the record being built. message_from and thread_from build these tables around local records,
 * read_fields applies them, and read_body parses the text first. to_json goes the other way,
 * writing camel-case keys only.
 */
#include "support/records.h"

#include <algorithm>
#include <functional>

namespace support {
namespace {

// One field of a record: the names it may arrive under and how to store it.
struct Field {
  // Every alias of one field; the first is the name a missing-field error reports.
  std::vector<std::string_view> names;
  bool required;
  // Writes into a record captured by reference, so the table must not outlive that record.
  std::function<json::Read<void>(const json::Node&)> read;
};

// Members whose key matches no field are skipped. A second member matching the same field, e.g.
// "createdAt" then "created_at", is refused at its key, and a setter's error stops reading at
// once. After the members, the first required field not seen is reported at the object's end.
json::Read<void> read_fields(const json::Node& node, std::string_view what,
                             const std::vector<Field>& fields) {
  if (!node.is_object()) return std::unexpected(json::invalid_type(node, what));
  std::vector<bool> seen(fields.size(), false);
  for (const json::Node::Member& member : node.members) {
    std::size_t i = 0;
    while (i < fields.size() && std::find(fields[i].names.begin(), fields[i].names.end(),
                                          member.key) == fields[i].names.end())
      ++i;
    if (i == fields.size()) continue;
    if (seen[i]) return json::read_error("duplicate field `" + member.key + "`", member.key_end);
    seen[i] = true;
    if (json::Read<void> r = fields[i].read(member.value); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return json::read_error("missing field `" + std::string(fields[i].names.front()) + "`",
                              node.end);
  }
  return {};
}

// The returned setter holds a reference to slot, so slot must outlive the read.
std::function<json::Read<void>(const json::Node&)> into(std::string& slot) {
  return [&slot](const json::Node& value) -> json::Read<void> {
    json::Read<std::string> s = json::read_string(value);
    if (!s) return std::unexpected(std::move(s.error()));
    slot = std::move(*s);
    return {};
  };
}

json::Read<SupportMessage> message_from(const json::Node& node) {
  SupportMessage message;
  const std::vector<Field> fields{
      {{"id"}, true, into(message.id)},
      {{"sender"}, true, into(message.sender)},
      {{"text"}, true, into(message.text)},
      {{"screenshotUrl", "screenshot_url"},
       false,
       [&](const json::Node& value) -> json::Read<void> {
         // An explicit null is accepted and leaves the URL absent, the same as a missing key.
         if (value.is_null()) {
           message.screenshot_url.reset();
           return {};
         }
         return json::assign(message.screenshot_url, json::read_string(value));
       }},
      {{"createdAt", "created_at"}, true, into(message.created_at)},
  };
  if (json::Read<void> r = read_fields(node, "struct SupportMessage", fields); !r)
    return std::unexpected(std::move(r.error()));
  return message;
}

json::Read<SupportThread> thread_from(const json::Node& node) {
  SupportThread thread;
  const std::vector<Field> fields{
      {{"avatarUrl", "avatar_url"}, true, into(thread.avatar_url)},
      {{"messages"},
       true,
       [&](const json::Node& value) -> json::Read<void> {
         if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
         // Cleared first so the list holds exactly this array's items; one bad item fails the
         // whole thread.
         thread.messages.clear();
         for (const json::Node& item : value.items) {
           json::Read<SupportMessage> m = message_from(item);
           if (!m) return std::unexpected(std::move(m.error()));
           thread.messages.push_back(std::move(*m));
         }
         return {};
       }},
  };
  if (json::Read<void> r = read_fields(node, "struct SupportThread", fields); !r)
    return std::unexpected(std::move(r.error()));
  return thread;
}

// Parse failures are turned into read errors, so both readers return one error type.
template <class T>
json::Read<T> read_body(std::string_view body, json::Read<T> (*from)(const json::Node&)) {
  Result<json::Node> node = json::parse(body);
  if (!node) return json::read_error(node.error());
  return from(*node);
}

}  // namespace

json::Read<SupportThread> read_thread(std::string_view body) {
  return read_body(body, thread_from);
}

json::Read<SupportMessage> read_message(std::string_view body) {
  return read_body(body, message_from);
}

json::Ordered to_json(const SupportMessage& message) {
  json::Ordered out = json::Ordered::object();
  out["id"] = message.id;
  out["sender"] = message.sender;
  out["text"] = message.text;
  // An absent URL is written as JSON null rather than left out.
  out["screenshotUrl"] =
      message.screenshot_url ? json::Ordered(*message.screenshot_url) : json::Ordered();
  out["createdAt"] = message.created_at;
  return out;
}

json::Ordered to_json(const SupportThread& thread) {
  json::Ordered out = json::Ordered::object();
  out["avatarUrl"] = thread.avatar_url;
  json::Ordered messages = json::Ordered::array();
  for (const SupportMessage& m : thread.messages) messages.push_back(to_json(m));
  out["messages"] = std::move(messages);
  return out;
}

}  // namespace support
