#include "telemetry/api_client.h"

#include <curl/curl.h>

#include <array>
#include <functional>

#include "store/base/files.h"

namespace telemetry {

struct ApiClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::string ca_bundle;  // system bundle plus the extra CA; empty: libcurl's default

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ApiClient::Shared*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ApiClient::Shared*>(user)->locks[data].unlock();
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string system_ca_bundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* file = info != nullptr && info->cainfo != nullptr
                         ? info->cainfo
                         : "/etc/ssl/certs/ca-certificates.crt";
  return files::read_all(file).value_or(std::string());
}

ApiError request_error(std::string detail) {
  return ApiError{ApiError::Kind::Request, std::move(detail)};
}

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

bool is_safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<ApiClient> ApiClient::make(ApiConfig config) {
  init_curl_once();
  auto shared = std::make_shared<Shared>();
  if (!config.extra_ca.empty()) {
    Result<std::string> extra = files::read_all(config.extra_ca);
    if (!extra) return fail("Could not read the extra certificate authority: " + extra.error());
    shared->ca_bundle = system_ca_bundle() + "\n" + *extra;
  }
  shared->share = curl_share_init();
  if (shared->share == nullptr) return fail("Could not create the HTTP client");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return ApiClient(std::move(config), std::move(shared));
}

namespace {

// Runs one request; `prepare` sets the method and body on the handle.
ApiResult perform(const ApiConfig& config, ApiClient::Shared& shared, std::string_view path,
                  const std::vector<Header>& headers, std::vector<std::string> extra_headers,
                  const std::function<bool(CURL*)>& prepare) {
  if (!config.base.starts_with("https://"))
    return std::unexpected(request_error("not an https address"));
  for (const Header& h : headers) {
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
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return std::unexpected(request_error("out of memory"));
    (void)list.release();
    list.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (config.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count()));
  if (!shared.ca_bundle.empty()) {
    curl_blob blob{shared.ca_bundle.data(), shared.ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!prepare(c)) return std::unexpected(request_error("could not build the request body"));

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) return ApiResponse{status, std::move(body), true};
  // The status line came, then the body broke off.
  if (status > 0) return ApiResponse{status, std::move(body), false};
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
                   return curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                          curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
                 });
}

ApiResult ApiClient::post_form(std::string_view path, const std::vector<FormPart>& parts,
                               const std::vector<Header>& headers) const {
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
