/*
 * Checks stream links against the media-server host rule, pulls form-decoded values out of query
 * strings, and writes a parsed link back to text. query_value splits the query on '&' and decodes
 * each key before comparing it, and request_text rebuilds the link from the same parsed parts that
 * on_media_host judged.
 */
#include "processor/fast/link.h"

#include <algorithm>

#include "store/base/utf8.h"

namespace processor::fast {
namespace {

// Query values: "+" stands for a space, then %XX escapes.
std::string form_decode(std::string_view value) {
  std::string spaced(value);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::percent_decode(spaced);
}

}  // namespace

bool on_media_host(const url::Url& link) {
  if (link.scheme != "https" || !link.host) return false;
  const std::string& host = *link.host;
  // The byte just before the domain must be a dot. A host that only ends with the domain's text,
  // with no dot before it, is refused, and the bare domain itself fails the size test.
  return host.size() > kMediaDomain.size() && host.ends_with(kMediaDomain) &&
         host[host.size() - kMediaDomain.size() - 1] == '.';
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    if (key != name) continue;
    // A pair without '=' counts as present with an empty value. Only the first matching pair is
    // returned, even when later pairs share the name.
    return eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string request_text(const url::Url& link) {
  std::string text = link.scheme + "://" + link.host.value_or("");
  if (link.port) text += ":" + std::to_string(*link.port);
  text += link.path.empty() ? "/" : link.path;
  if (link.query) text += "?" + *link.query;
  return text;
}

}  // namespace processor::fast
