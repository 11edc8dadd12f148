#pragma once
// HTTPS client for the product API and the analytics service.
//
// Every request goes to `base` + path over HTTPS with the peer verified and no
// redirect followed, so the installation header never reaches another host.
// One client may serve several threads at once; connections are reused.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace net {
class Halt;
}

namespace telemetry {

struct ApiConfig {
  std::string base;                           // "https://host[:port]", no trailing slash
  std::chrono::milliseconds timeout{20'000};  // whole request, connect to last body byte
  std::filesystem::path extra_ca;             // PEM trusted besides the system store; empty: none
  // Ends the client's requests in flight and refuses new ones once halted; none: only the time-out.
  std::shared_ptr<const net::Halt> halt;
};

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart form; a part without file name or type gets neither.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// An answer: the status line arrived. `body_complete` is false when the
// connection broke or the time ran out while the body was being read.
struct ApiResponse {
  long status = 0;
  std::string body;
  bool body_complete = true;

  bool success() const { return status >= 200 && status <= 299; }
};

// No answer arrived.
struct ApiError {
  enum class Kind {
    Request,  // the request could not be built (unusable address, bad header value)
    Timeout,  // the time-out ran out before the status line
    Connect,  // no connection, TLS failure, connection broken
  };
  Kind kind = Kind::Connect;
  std::string detail;  // libcurl's wording, for diagnostics only
};

using ApiResult = std::expected<ApiResponse, ApiError>;

class ApiClient {
 public:
  // Fails only when libcurl cannot set up its shared state or the extra CA
  // cannot be read.
  static Result<ApiClient> make(ApiConfig config);

  ApiResult get(std::string_view path, const std::vector<Header>& headers) const;
  // Sends `body` with "Content-Type: application/json".
  ApiResult post_json(std::string_view path, std::string_view body,
                      const std::vector<Header>& headers) const;
  ApiResult post_form(std::string_view path, const std::vector<FormPart>& parts,
                      const std::vector<Header>& headers) const;

  const ApiConfig& config() const { return config_; }

  struct Shared;

 private:
  ApiClient(ApiConfig config, std::shared_ptr<Shared> shared)
      : config_(std::move(config)), shared_(std::move(shared)) {}

  ApiConfig config_;
  std::shared_ptr<Shared> shared_;
};

// A set-once cell holding one client for the life of its owner. Two first
// callers may both build; the first one stored wins.
class ApiClientCell {
 public:
  Result<ApiClient> get(const ApiConfig& config);
  bool filled() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ApiClient> client_;
};

// True for a header value that would end the header early or smuggle another one.
bool is_safe_header_value(std::string_view value);

}  // namespace telemetry
