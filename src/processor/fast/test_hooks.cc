/*
 * Builds the routing that lets a media client reach loopback test servers. trust_for picks the
 * test trust only for routed host and port pairs, and resolve_list turns the entries into a curl
 * resolve list. test_routing fills both from the environment, but only in a build with test hooks;
 * otherwise it returns an empty routing.
 */
#include "processor/fast/test_hooks.h"

#include <cstdlib>

#include "store/base/loopback.h"

namespace processor::fast {

const net::Trust& TestRouting::trust_for(const url::Url& target) const {
  static const net::Trust system_store;
  if (!target.host) return system_store;
  // A link without a port is judged as port 443, so an entry must name 443 to match such links.
  const int port = target.port.value_or(443);
  return routed.contains({*target.host, port}) ? trust : system_store;
}

curl_slist* TestRouting::resolve_list() const {
  curl_slist* list = nullptr;
  for (const auto& entry : entries) list = curl_slist_append(list, entry.c_str());
  return list;
}

#ifdef MIVRA_TEST_HOOKS
TestRouting test_routing() {
  TestRouting routing;
  std::string loopback;  // the address of a routed entry
  if (const char* resolve = std::getenv("MIVRA_MEDIA_RESOLVE")) {
    std::string list = resolve;
    std::size_t at = 0;
    // After the last entry, at becomes size() + 1 and the loop stops. A trailing comma therefore
    // yields one empty entry, which the checks below skip.
    while (at <= list.size()) {
      const auto comma = list.find(',', at);
      const std::string entry =
          list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? list.size() + 1 : comma + 1;
      const auto first = entry.find(':');
      const auto second = first == std::string::npos ? first : entry.find(':', first + 1);
      // An entry needs two colons, and the address is everything after the second one. Entries
      // that are malformed or not loopback are silently skipped.
      if (second == std::string::npos) continue;
      const std::string host = entry.substr(0, first);
      const std::string port = entry.substr(first + 1, second - first - 1);
      const std::string address = entry.substr(second + 1);
      if (host.empty() || port.empty() || !net::is_loopback_host(address)) continue;
      char* end = nullptr;
      const long number = std::strtol(port.c_str(), &end, 10);
      // The whole port text must parse as a number from 1 to 65535.
      if (*end != '\0' || number <= 0 || number > 65535) continue;
      routing.entries.push_back(entry);
      // When several entries are kept, the address of the last one decides which test CA is
      // loaded.
      loopback = address;
      routing.routed.insert({host, static_cast<int>(number)});
    }
  }
  // Every routed host reaches this machine, so they share one trust.
  if (!routing.routed.empty())
    routing.trust = net::Trust::with_extra_if_readable(net::test_ca_for_host(loopback));
  return routing;
}
#else
TestRouting test_routing() {
  return {};
}
#endif

}  // namespace processor::fast
