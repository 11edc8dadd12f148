/*
 * Routes one bridge request to a reply. respond first takes the extension origin and answers 404
 * to any Host that is not loopback with this port. A GET of /health or /jobs then marks presence,
 * while POST and OPTIONS need a chrome-extension origin. The POST handlers parse the body, hand it
 * to the Queue and wrap the outcome in a JSON envelope: `ok` true with `data`, or `ok` false with
 * `error`. Every reply goes through json_response, which adds the CORS headers only when an
 * extension origin was found.
 */
#include "bridge/respond.h"

#include <charconv>

#include "store/base/loopback.h"
#include "store/base/utf8.h"

namespace bridge {
namespace {

constexpr std::string_view kExtensionScheme = "chrome-extension://";
constexpr std::size_t kPrefetchReadBytes = 2048;
constexpr std::size_t kPrefetchUrlMaxBytes = 1024;
// ASCII-only case folding, enough for HTTP header names; bytes outside A-Z compare as they are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a pointer into `headers`, valid only while they live. A later header of the same name is
// never seen.
const std::string* first_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

// The order keys are set in here does not reach the wire: json_response writes them sorted.
json::Value envelope_data(json::Value data) {
  json::Value v = json::Value::object();
  v["data"] = std::move(data);
  v["ok"] = true;
  return v;
}

json::Value envelope_error(std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = std::string(message);
  v["ok"] = false;
  return v;
}

json::Value envelope_ok(bool ok) {
  json::Value v = json::Value::object();
  v["ok"] = ok;
  return v;
}

json::Value flag(std::string_view key) {
  json::Value v = json::Value::object();
  v[std::string(key)] = true;
  return v;
}

// Passes the origin on, so an extension can still read the 404 through CORS.
Reply not_found(const std::optional<std::string>& origin) {
  return json_response(404, envelope_error("Not found"), origin);
}

// POST and OPTIONS of these routes answer 403 without an extension origin;
// "/show" does not: without one it is just not found.
bool origin_guarded(std::string_view target) {
  return target == "/jobs" || target == "/prepare" || target == "/prefetch";
}

// Two 400 cases: a body that does not parse into a batch, and a batch the queue rejects. 202
// carries the record enqueue_work returns, the stored one for a repeated request id.
Reply submit(const Request& request, Queue& queue, const std::optional<std::string>& origin) {
  auto batch = parse(request.body);
  if (!batch) return json_response(400, envelope_error(batch.error()), origin);
  auto record = queue.enqueue_work(queue.extension_batch(std::move(*batch)));
  if (!record) return json_response(400, envelope_error(record.error()), origin);
  return json_response(202, envelope_data(models::to_value(*record)), origin);
}

Reply prepare(const Request& request, Queue& queue, const std::optional<std::string>& origin) {
  auto batch = parse(request.body);
  if (!batch) return json_response(400, envelope_error(batch.error()), origin);
  auto checked = queue.prepare(queue.extension_batch(std::move(*batch)));
  if (!checked) return json_response(400, envelope_error(checked.error()), origin);
  // Same checks as submit, but nothing is queued; the data is {"prepared": true}.
  return json_response(202, envelope_data(flag("prepared")), origin);
}

Reply prefetch(const Request& request, Queue& queue, const std::optional<std::string>& origin) {
  auto link = prefetch_link(request.body);
  // Answers only `ok` false or true, never an error message. The 202 comes before any media is
  // resolved, since prefetch_url returns at once.
  if (!link) return json_response(400, envelope_ok(false), origin);
  queue.prefetch_url(std::move(*link));
  return json_response(202, envelope_ok(true), origin);
}

Reply list_active(Queue& queue, const std::optional<std::string>& origin) {
  auto jobs = queue.active();
  // A failure to read the queue is the server's, so 500 rather than 400.
  if (!jobs) return json_response(500, envelope_error(jobs.error()), origin);
  json::Value list = json::Value::array();
  for (const auto& record : *jobs) list.push_back(models::to_value(record));
  return json_response(200, envelope_data(std::move(list)), origin);
}

Reply show(Queue& queue, const std::optional<std::string>& origin) {
  auto shown = queue.show();
  if (!shown) return json_response(500, envelope_error(shown.error()), origin);
  return json_response(200, envelope_data(flag("shown")), origin);
}

}  // namespace

std::optional<std::string> extension_origin(const Headers& headers) {
  const std::string* origin = first_header(headers, "Origin");
  if (!origin || !origin->starts_with(kExtensionScheme)) return std::nullopt;
  return *origin;
}

bool loopback_host(const Headers& headers, std::uint16_t port) {
  const std::string* host = first_header(headers, "Host");
  if (!host) return false;
  std::string_view name = *host;
  // "[::1]:43121" keeps its own colons inside the brackets.
  const std::size_t bracket = name.rfind(']');
  // For "localhost:43121" with port 43121, the digits "43121" match and `name` becomes
  // "localhost". For "[::1]" the last colon sits before the bracket, so no port is read.
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = name.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Refuses an empty port ("localhost:"), non-digits, trailing text ("43121x"), a value too
    // large for unsigned, and any port but the bridge's.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value != port) {
      return false;
    }
    name = name.substr(0, colon);
  }
  // A bare "::1" never gets here whole: its last colon reads as a port.
  return net::is_loopback_host(name);
}

Reply json_response(int status, const std::optional<json::Value>& body,
                    const std::optional<std::string>& origin) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  if (origin) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    reply.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  }
  // With no body, as for the 204 preflight, the body stays empty, but Content-Type is still sent.
  if (body) reply.body = json::write_canonical(*body);
  return reply;
}

Result<models::CaptureBatch> parse(std::string_view body) {
  // Invalid UTF-8 fails with this fixed message before any JSON parsing.
  if (!text::is_valid_utf8(body)) return fail("stream did not contain valid UTF-8");
  auto tree = json::parse(body);
  if (!tree) return fail(tree.error());
  json::Value document = json::to_value(*tree);
  // The legacy form is rebuilt only when `source` is missing. {"sourceUrl": u, "sourceTitle": t}
  // gains source {kind "youtube", url u, title t}, with a default json::Value as title when
  // sourceTitle is absent. The top-level keys are left in place.
  if (document.is_object() && !document.contains("source") && document.contains("sourceUrl")) {
    json::Value source = json::Value::object();
    source["kind"] = "youtube";
    source["url"] = document["sourceUrl"];
    source["title"] = document.contains("sourceTitle") ? document["sourceTitle"] : json::Value();
    document["source"] = std::move(source);
  }
  return models::capture_batch_from_value(document);
}

std::optional<std::string> prefetch_link(std::string_view body) {
  // Only this head is checked and parsed. A longer body is judged by its cut-off head, and a cut
  // through a multi-byte character fails the UTF-8 check.
  std::string_view head = body.substr(0, kPrefetchReadBytes);
  if (!text::is_valid_utf8(head)) return std::nullopt;
  auto tree = json::parse(head);
  if (!tree || !tree->is_object()) return std::nullopt;
  const json::Node* url = tree->find("url");
  // A url longer than 1024 bytes is refused rather than shortened.
  if (!url || !url->is_string() || url->text.size() > kPrefetchUrlMaxBytes) return std::nullopt;
  return url->text;
}

Reply respond(const Request& request, Queue& queue, std::uint16_t port, Presence& presence) {
  const auto origin = extension_origin(request.headers);
  // A page on a rebound DNS name reaches this port with its own Host: answer
  // nothing and change nothing.
  if (!loopback_host(request.headers, port)) return not_found(origin);

  const std::string& method = request.method;
  const std::string& target = request.target;
  // Only these two GETs count as signs of life, and they need no origin.
  if (method == "GET" && (target == "/health" || target == "/jobs")) {
    presence.mark_seen(now_ms());
    if (target == "/health") {
      json::Value product = json::Value::object();
      product["product"] = "Mivra";
      return json_response(200, envelope_data(std::move(product)), origin);
    }
    return list_active(queue, origin);
  }
  // Any other method, and a GET of any other path, is 404.
  if (method != "POST" && method != "OPTIONS") return not_found(origin);
  if (!origin) {
    // No CORS headers, since there is no origin to allow.
    if (origin_guarded(target)) {
      return json_response(403, envelope_error("Extension origin required"), std::nullopt);
    }
    return not_found(origin);
  }
  if (method == "OPTIONS") {
    // Preflight: 204 with the CORS headers and no body.
    if (origin_guarded(target) || target == "/show")
      return json_response(204, std::nullopt, origin);
    return not_found(origin);
  }
  if (target == "/jobs") return submit(request, queue, origin);
  if (target == "/prepare") return prepare(request, queue, origin);
  if (target == "/prefetch") return prefetch(request, queue, origin);
  if (target == "/show") return show(queue, origin);
  return not_found(origin);
}

Reply refusal(int server_status, const Request& request) {
  const auto origin = extension_origin(request.headers);
  // Only 413 gets its own message; every other server status becomes 404.
  if (server_status == 413) {
    return json_response(413, envelope_error("Request body is too large"), origin);
  }
  // Unknown methods and requests no route could match.
  return not_found(origin);
}

}  // namespace bridge
