#pragma once
// The loopback server for the page's <video> and <audio> elements, which the
// web view's media pipeline cannot load from a custom scheme. Serves files of
// the asset scope at http://127.0.0.1:<port>/<token>/<encoded path>, with a
// random per-launch token, the Host header checked against its own address
// (no other name can reach it through DNS), GET and HEAD only, and byte ranges.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace platform {

// One request as the server sees it, and its answer without the body.
struct MediaRequest {
  std::string_view method;
  std::string_view target;  // raw request target, still percent-encoded
  std::string_view host;    // the Host header
  std::string_view range;   // the Range header, empty when absent
};

struct MediaAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of the body (none for HEAD)
  bool body = false;
};

class MediaServer {
 public:
  // Binds 127.0.0.1 on a free port and serves on threads of its own.
  static Result<std::unique_ptr<MediaServer>> start(std::vector<std::string> roots,
                                                    std::string allowed_origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/<token>": the page appends the encoded path.
  std::string base() const;
  int port() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
