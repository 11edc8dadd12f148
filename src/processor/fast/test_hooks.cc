#include "processor/fast/test_hooks.h"

#include <cstdlib>

#include "store/base/files.h"
#include "store/base/loopback.h"

namespace processor::fast {

const std::string* TestRouting::ca_for(const url::Url& target) const {
  if (ca_bundle.empty() || !target.host) return nullptr;
  const int port = target.port.value_or(443);
  return routed.contains({*target.host, port}) ? &ca_bundle : nullptr;
}

curl_slist* TestRouting::resolve_list() const {
  curl_slist* list = nullptr;
  for (const auto& entry : entries) list = curl_slist_append(list, entry.c_str());
  return list;
}

#ifdef MIVRA_TEST_HOOKS
namespace {

std::string system_bundle_path() {
  std::string path;
  if (CURL* probe = curl_easy_init()) {
    char* value = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) path = value;
    curl_easy_cleanup(probe);
  }
  return path;
}

}  // namespace

TestRouting test_routing() {
  TestRouting routing;
  if (const char* resolve = std::getenv("MIVRA_MEDIA_RESOLVE")) {
    std::string list = resolve;
    std::size_t at = 0;
    while (at <= list.size()) {
      const auto comma = list.find(',', at);
      const std::string entry =
          list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? list.size() + 1 : comma + 1;
      const auto first = entry.find(':');
      const auto second = first == std::string::npos ? first : entry.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string host = entry.substr(0, first);
      const std::string port = entry.substr(first + 1, second - first - 1);
      const std::string address = entry.substr(second + 1);
      if (host.empty() || port.empty() || !net::is_loopback_host(address)) continue;
      char* end = nullptr;
      const long number = std::strtol(port.c_str(), &end, 10);
      if (*end != '\0' || number <= 0 || number > 65535) continue;
      routing.entries.push_back(entry);
      routing.routed.insert({host, static_cast<int>(number)});
    }
  }
  const char* ca = std::getenv("MIVRA_TEST_CA");
  if (ca && !routing.routed.empty()) {
    auto extra = files::read_all(ca);
    if (extra) {
      auto system = files::read_all(system_bundle_path());
      routing.ca_bundle = (system ? *system + "\n" : std::string{}) + *extra;
    }
  }
  return routing;
}
#else
TestRouting test_routing() {
  return {};
}
#endif

}  // namespace processor::fast
