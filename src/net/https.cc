/*
 * Wraps libcurl so every outside request is set up the same way. init guards the one global
 * set-up, and the pure rules (is_https, host_of, the installation-header checks,
 * redirects_to_follow) decide what a request may do. configure, use_trust, use_share and
 * receive_into then apply a Policy, a Trust, a Share and a BodySink to one easy handle. The system
 * CA text is read once and shared, and Trust appends an extra PEM bundle to it. A Halt reaches
 * libcurl through the progress callback, and the body reaches the sink through the write callback.
 */
#include "net/https.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "store/base/files.h"
#include "store/base/loopback.h"

namespace net {

namespace {

// Used only when libcurl reports no built-in CA file of its own.
constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// The system store's PEM text, read once: it is the same for every client.
const std::string& system_bundle() {
  // A function-local static is built once even under concurrent first calls. An unreadable file
  // becomes an empty string, so a Trust made later holds just a newline and the extra bundle.
  static const std::string bundle = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* file =
        info != nullptr && info->cainfo != nullptr ? info->cainfo : kFallbackSystemBundle;
    return files::read_all(file).value_or(std::string());
  }();
  return bundle;
}

// libcurl treats any return other than size*count as a failed write and ends the transfer with
// CURLE_WRITE_ERROR, so returning 0 when the sink refuses stops it.
std::size_t write_to_sink(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t bytes = size * count;
  return static_cast<BodySink*>(user)->take(data, bytes) ? bytes : 0;
}

// A nonzero return makes libcurl abort the transfer from inside its progress loop.
int stop_when_halted(void* halt, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Halt*>(halt)->halted() ? 1 : 0;
}

// A halted policy starts nothing; otherwise the halt is asked at every
// progress call, which libcurl makes at least once a second while it waits.
bool use_halt(CURL* handle, const Halt* halt) {
  // With no halt the progress callback stays switched off; a halt that has already fired makes
  // configure fail before any transfer starts.
  if (halt == nullptr) return curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L) == CURLE_OK;
  if (halt->halted()) return false;
  // libcurl's user pointer is void*, so the const is cast away; stop_when_halted only reads
  // through it.
  return curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &stop_when_halted) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<Halt*>(halt)) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
}

// std::ranges::equal also requires equal lengths, so a longer name with the same prefix does not
// match.
bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool init() {
  // The static caches the first outcome, so a failed global set-up is never retried and later
  // callers all see false.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool is_https(std::string_view url) {
  return url.starts_with("https://");
}

std::optional<std::string> host_of(std::string_view url) {
  if (!init()) return std::nullopt;
  CURLU* parsed = curl_url();
  // curl_free accepts null, so the single cleanup path below serves both success and failure. A
  // relative or malformed URL fails curl_url_set and yields no host.
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

bool is_installation_header(std::string_view line) {
  // Only blanks between the name and the colon are trimmed: for "Name \t: v" the name compared is
  // "Name". A line without a colon is never the header.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return same_letters(name, kInstallationHeader);
}

bool carries_installation(const curl_slist* headers) {
  for (const curl_slist* line = headers; line != nullptr; line = line->next) {
    if (line->data != nullptr && is_installation_header(line->data)) return true;
  }
  return false;
}

long redirects_to_follow(const Policy& policy, bool carries_installation) {
  if (carries_installation) return 0;
  // The max turns a negative policy value into zero, which configure maps to not following
  // redirects at all.
  return std::max(policy.max_redirects, 0L);
}

Result<Trust> Trust::with_extra(const std::filesystem::path& extra) {
  // A read error is passed through unchanged. The newline keeps the last system certificate and
  // the first extra one from running together.
  Result<std::string> pem = files::read_all(extra);
  if (!pem) return fail(pem.error());
  Trust trust;
  trust.bundle_ = std::make_shared<const std::string>(system_bundle() + "\n" + *pem);
  return trust;
}

Trust Trust::with_extra_if_readable(const std::filesystem::path& extra) {
  if (extra.empty()) return Trust();
  // Any failure falls back quietly to the system store alone.
  return with_extra(extra).value_or(Trust());
}

#ifdef MIVRA_TEST_HOOKS
std::filesystem::path test_ca_for_host(std::string_view host) {
  const char* ca = std::getenv("MIVRA_TEST_CA");
  // The variable is honoured only for loopback hosts, so setting it never changes the trust used
  // for other hosts.
  if (ca != nullptr && ca[0] != '\0' && is_loopback_host(host)) return ca;
  return {};
}

std::filesystem::path test_ca_for_url(std::string_view url) {
  const std::optional<std::string> host = host_of(url);
  return host ? test_ca_for_host(*host) : std::filesystem::path();
}
#else
std::filesystem::path test_ca_for_host(std::string_view) {
  return {};
}

std::filesystem::path test_ca_for_url(std::string_view) {
  return {};
}
#endif

// The constructor is private, so make_shared cannot be used. The Share's own address becomes
// libcurl's lock user data, so the object must outlive every handle that uses it. On failure the
// destructor cleans up the half-built share.
std::shared_ptr<Share> Share::make() {
  if (!init()) return nullptr;
  std::shared_ptr<Share> shared(new Share());
  shared->share_ = curl_share_init();
  if (shared->share_ == nullptr) return nullptr;
  CURLSH* s = shared->share_;
  const bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
                  curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
                  curl_share_setopt(s, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
                  curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                  curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  return ok ? shared : nullptr;
}

Share::~Share() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void Share::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // There is one mutex per curl_lock_data kind, so connections, DNS and TLS sessions lock
  // independently. The access mode is ignored, so shared reads take the lock exclusively too.
  static_cast<Share*>(user)->locks_[data].lock();
}

void Share::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks_[data].unlock();
}

bool configure(CURL* handle, const Policy& policy, const curl_slist* headers) {
  // The redirect limit comes from the headers before anything is set. For example, max_redirects 5
  // with the installation header gives 0, which also switches FOLLOWLOCATION off. The && chain
  // stops at the first option libcurl refuses.
  const long follow = redirects_to_follow(policy, carries_installation(headers));
  bool ok = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow > 0 ? 1L : 0L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_MAXREDIRS, follow) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (ok && policy.connect_timeout.count() > 0) {
    ok = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(policy.connect_timeout.count())) == CURLE_OK;
  }
  if (ok && policy.total_timeout.count() > 0) {
    ok = curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                          static_cast<long>(policy.total_timeout.count())) == CURLE_OK;
  }
  if (ok && policy.stall_limit.count() > 0) {
    // For example, a stall_limit of 30 s ends a transfer that moves under one byte a second for 30
    // seconds.
    ok = curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                          static_cast<long>(policy.stall_limit.count())) == CURLE_OK;
  }
  if (ok && policy.body_cap > 0) {
    // This rejects only a declared Content-Length; bytes that actually arrive are capped by
    // BodySink::take.
    ok = curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(policy.body_cap)) == CURLE_OK;
  }
  // The halt is set last, so a halted policy fails configure after the other options were already
  // applied.
  return ok && use_halt(handle, policy.halt.get());
}

bool use_trust(CURL* handle, const Trust& trust) {
  const std::string* bundle = trust.bundle();
  // A null blob clears any earlier bundle and returns the handle to libcurl's default store.
  // CURL_BLOB_COPY makes libcurl keep its own copy, so the Trust need not outlive the handle.
  if (bundle == nullptr) return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, nullptr) == CURLE_OK;
  curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_COPY};
  return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

bool use_share(CURL* handle, const Share* share) {
  return curl_easy_setopt(handle, CURLOPT_SHARE, share ? share->handle() : nullptr) == CURLE_OK;
}

bool BodySink::take(const char* data, std::size_t size) {
  // The cap is checked before counting, so a refused chunk is not added to received. For example,
  // cap 100, received 90 and a chunk of 20 sets too_large.
  if (cap > 0 && received + size > cap) {
    too_large = true;
    return false;
  }
  received += size;
  if (text != nullptr) {
    text->append(data, size);
    return true;
  }
  // write may take only part of the buffer, so the loop continues from where it stopped. An EINTR
  // is retried, and any other errno is kept in write_error.
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      write_error = errno;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool receive_into(CURL* handle, BodySink& sink) {
  return curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_sink) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
}

}  // namespace net
