#pragma once
// Loopback routing of media links for the offline test harness. Only a build
// with MIVRA_TEST_HOOKS reads the environment; every entry must point at a
// loopback address, and the extra certificate authority is trusted only for
// hosts routed there.
//   MIVRA_MEDIA_RESOLVE  host:port:127.0.0.1[,host:port:127.0.0.1...]
//   MIVRA_TEST_CA        path of a PEM bundle
#include <curl/curl.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/https.h"
#include "processor/url.h"

namespace processor::fast {

struct TestRouting {
  std::vector<std::string> entries;              // host:port:address, as curl takes them
  std::set<std::pair<std::string, int>> routed;  // host, port
  net::Trust trust;                              // system store plus the test CA

  // What a connection to `target` trusts: the test CA only for routed hosts.
  const net::Trust& trust_for(const url::Url& target) const;
  // A new curl list of the entries (null when empty); the caller frees it.
  curl_slist* resolve_list() const;
};

// Empty in a build without test hooks.
TestRouting test_routing();

}  // namespace processor::fast
