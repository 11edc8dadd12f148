/*
 * Sends HTTPS requests to the configured base address through libcurl. ApiClient::make builds the
 * shared state, a connection share and optional extra trust, and get, post_json and post_form each
 * call perform with a callback that sets the method and body. perform checks the headers,
 * configures a fresh easy handle and runs it. It sorts the outcome into a response, possibly with
 * a broken-off body, or into an ApiError kind. ApiClientCell builds one client lazily and hands
 * out copies of it.
 */
#include "telemetry/api_client.h"

#include <curl/curl.h>

#include <functional>

#include "net/https.h"

namespace telemetry {

// Held behind a shared pointer so every copy of a client uses one connection share and one trust
// setting.
struct ApiClient::Shared {
  std::shared_ptr<net::Share> share;
  net::Trust trust;
};

namespace {

// Every product API and analytics request: no redirect, whatever it carries.
net::Policy api_policy(const ApiConfig& config) {
  // Redirects are not followed, so a request and its headers never reach another host through a
  // redirect.
  return net::Policy{.max_redirects = 0, .total_timeout = config.timeout, .halt = config.halt};
}

ApiError request_error(std::string detail) {
  return ApiError{ApiError::Kind::Request, std::move(detail)};
}

// The application is ending: no connection, as far as the caller is concerned.
bool halted(const ApiConfig& config) {
  return config.halt && config.halt->halted();
}

ApiError halted_error() {
  return ApiError{ApiError::Kind::Connect, "the request was halted"};
}

// Uses libcurl's error buffer when it was filled, else the generic text for the code. Malformed or
// unsupported requests are Request errors, time-outs are Timeout, and every other failure counts
// as Connect.
ApiError transfer_error(CURLcode code, const char* detail) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ApiError{ApiError::Kind::Request, text};
    case CURLE_OPERATION_TIMEDOUT:
      return ApiError{ApiError::Kind::Timeout, text};
    default:
      return ApiError{ApiError::Kind::Connect, text};
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

// Refuses CR, LF and NUL; the explicit length 3 keeps the NUL inside the search set.
bool is_safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<ApiClient> ApiClient::make(ApiConfig config) {
  auto shared = std::make_shared<Shared>();
  // An empty extra_ca keeps the default trust.
  if (!config.extra_ca.empty()) {
    Result<net::Trust> trust = net::Trust::with_extra(config.extra_ca);
    if (!trust) return fail("Could not read the extra certificate authority: " + trust.error());
    shared->trust = std::move(*trust);
  }
  shared->share = net::Share::make();
  if (shared->share == nullptr) return fail("Could not create the HTTP client");
  return ApiClient(std::move(config), std::move(shared));
}

namespace {

// Runs one request; `prepare` sets the method and body on the handle.
ApiResult perform(const ApiConfig& config, ApiClient::Shared& shared, std::string_view path,
                  const std::vector<Header>& headers, std::vector<std::string> extra_headers,
                  const std::function<bool(CURL*)>& prepare) {
  if (!net::is_https(config.base)) return std::unexpected(request_error("not an https address"));
  for (const Header& h : headers) {
    // A name with ':' or a CR, LF or NUL could forge or split header lines, so such headers fail
    // before any handle is made.
    if (h.name.empty() || h.name.find(':') != std::string::npos || !is_safe_header_value(h.name) ||
        !is_safe_header_value(h.value))
      return std::unexpected(request_error("invalid header " + h.name));
  }

  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(request_error("could not create a request"));
  CURL* c = easy.get();

  const std::string url = config.base + std::string(path);
  std::string body;
  char detail[CURL_ERROR_SIZE] = {0};

  // libcurl waits for "100 Continue" on large bodies; the servers never send it.
  extra_headers.push_back("Expect:");
  for (const Header& h : headers) extra_headers.push_back(h.name + ": " + h.value);
  std::unique_ptr<curl_slist, CurlDeleter> list;
  for (const std::string& line : extra_headers) {
    // curl_slist_append returns the head, or null with the old list intact. next is usually the
    // same head, so release must come before reset or the list would be freed while still in use.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return std::unexpected(request_error("out of memory"));
    (void)list.release();
    list.reset(next);
  }

  net::BodySink sink{.text = &body};
  if (!net::configure(c, api_policy(config), list.get()) || !net::use_trust(c, shared.trust) ||
      !net::use_share(c, shared.share.get()) || !net::receive_into(c, sink) ||
      curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail) != CURLE_OK) {
    // A set-up failure after a halt is reported as the halt, a Connect error, not as a request
    // error.
    if (halted(config)) return std::unexpected(halted_error());
    return std::unexpected(request_error("could not set up the request"));
  }
  if (!prepare(c)) return std::unexpected(request_error("could not build the request body"));

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Any completed transfer is a response whatever its status; callers judge 4xx and 5xx.
  if (code == CURLE_OK) return ApiResponse{status, std::move(body), true};
  // The status line came, then the body broke off.
  if (status > 0) return ApiResponse{status, std::move(body), false};
  // No status means nothing usable arrived; the curl code picks the error kind.
  return std::unexpected(transfer_error(code, detail));
}

}  // namespace

ApiResult ApiClient::get(std::string_view path, const std::vector<Header>& headers) const {
  return perform(config_, *shared_, path, headers, {},
                 [](CURL* c) { return curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK; });
}

ApiResult ApiClient::post_json(std::string_view path, std::string_view body,
                               const std::vector<Header>& headers) const {
  return perform(config_, *shared_, path, headers, {"Content-Type: application/json"},
                 [&](CURL* c) {
                   // The size is set explicitly, so a body with NUL bytes is not cut short.
                   // libcurl reads body in place, and body stays alive for the whole perform call.
                   return curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                          curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
                 });
}

ApiResult ApiClient::post_form(std::string_view path, const std::vector<FormPart>& parts,
                               const std::vector<Header>& headers) const {
  // Declared outside the callback so the MIME tree lives until perform has sent it, and is freed
  // when post_form returns.
  std::unique_ptr<curl_mime, CurlDeleter> mime;
  return perform(config_, *shared_, path, headers, {}, [&](CURL* c) {
    mime.reset(curl_mime_init(c));
    if (!mime) return false;
    for (const FormPart& p : parts) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (part == nullptr || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
          curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
        return false;
      if (p.file_name && curl_mime_filename(part, p.file_name->c_str()) != CURLE_OK) return false;
      if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK) return false;
    }
    return curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get()) == CURLE_OK;
  });
}

// Builds outside the lock so a slow build does not block readers. A failed build is not stored, so
// the next call tries again. When two callers race, the first stored client wins and the other is
// discarded.
Result<ApiClient> ApiClientCell::get(const ApiConfig& config) {
  {
    std::lock_guard lock(mutex_);
    if (client_) return *client_;
  }
  Result<ApiClient> built = ApiClient::make(config);
  if (!built) return built;
  std::lock_guard lock(mutex_);
  if (!client_) client_ = std::move(*built);
  return *client_;
}

bool ApiClientCell::filled() const {
  std::lock_guard lock(mutex_);
  return client_.has_value();
}

}  // namespace telemetry
