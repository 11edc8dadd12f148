#pragma once
// One HTTP request as the bridge sees it, and its reply.
#include <string>
#include <utility>
#include <vector>

namespace bridge {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // exactly as it arrived: path and any query
  Headers headers;     // in arrival order
  std::string body;
};

struct Reply {
  int status = 200;
  Headers headers;   // in the order they are to be sent
  std::string body;  // empty for 204
};

}  // namespace bridge
