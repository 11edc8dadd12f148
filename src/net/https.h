#pragma once
// The one HTTPS layer over libcurl that every outside request goes through:
// the process-wide initialisation, https only (redirects included), the
// certificate authorities, time-outs, stall limits, body caps and the
// redirect rule. Each client states its rules once, as a Policy, and keeps
// its own request building and error texts.
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/base/result.h"

namespace net {

// The product API's installation header; it must never reach another host.
inline constexpr std::string_view kInstallationHeader = "X-Mivra-Installation";

// libcurl's process-wide set-up, done once whoever asks first; false when it failed.
bool init();

// Ends the transfers of whoever holds it, for good: once halted, a transfer
// under a policy that carries it ends with an error at its next progress
// call, and one not started yet is refused. Shared by its owner and the
// clients it reaches.
class Halt {
 public:
  void halt() { halted_.store(true); }
  bool halted() const { return halted_.load(); }

 private:
  std::atomic<bool> halted_ = false;
};

struct Policy {
  // Redirects libcurl follows by itself, each to https only; zero follows none.
  long max_redirects = 0;
  std::chrono::milliseconds connect_timeout{};  // zero: libcurl's own
  std::chrono::milliseconds total_timeout{};    // connect to last body byte; zero: none
  // Fewer than one byte a second for this long ends the transfer; zero: no limit.
  std::chrono::seconds stall_limit{};
  // A body declared larger fails the transfer; a BodySink enforces it on what
  // arrives. Zero: no cap.
  std::uint64_t body_cap = 0;
  // None: the transfer ends only by its own limits.
  std::shared_ptr<const Halt> halt;
};

// ---- Pure rules --------------------------------------------------------------

// Only https addresses are ever requested.
bool is_https(std::string_view url);
// The host of an absolute URL ("[::1]" keeps its brackets), or none.
std::optional<std::string> host_of(std::string_view url);
// True when a header line names the installation header (any letter case).
bool is_installation_header(std::string_view line);
bool carries_installation(const curl_slist* headers);
// How many redirects a request may follow: none while it carries the
// installation header, which libcurl would pass on to whatever host a
// redirect names.
long redirects_to_follow(const Policy& policy, bool carries_installation);

// ---- Certificate authorities ---------------------------------------------------

// What a transfer trusts: the system store, or the system store and one more
// PEM bundle (the loopback fixtures' test authority). Cheap to copy.
class Trust {
 public:
  Trust() = default;  // the system store
  // The system store and the PEM bundle at `extra`; files::read_all's text
  // when it cannot be read.
  static Result<Trust> with_extra(const std::filesystem::path& extra);
  // The system store plus `extra` when it is given and readable, else the system store alone.
  static Trust with_extra_if_readable(const std::filesystem::path& extra);

  bool system_only() const { return bundle_ == nullptr; }
  // The combined PEM text; null for the system store.
  const std::string* bundle() const { return bundle_.get(); }

 private:
  std::shared_ptr<const std::string> bundle_;
};

// The test authority (MIVRA_TEST_CA, builds with test hooks only) for a
// connection that reaches `host`, when that host is this machine; empty for
// any other host, when unset, and always in a release build.
std::filesystem::path test_ca_for_host(std::string_view host);
// The same for the host of `url`.
std::filesystem::path test_ca_for_url(std::string_view url);

// ---- Transfers -----------------------------------------------------------------

// Connections, DNS answers and TLS sessions shared by the transfers of one
// client, from any thread.
class Share {
 public:
  // Null when libcurl cannot set one up.
  static std::shared_ptr<Share> make();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  Share() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Sets `handle` up for one request under `policy`: https only, for redirects
// too; the peer and its name verified; no signals; the time-outs, stall limit
// and body cap; redirects as redirects_to_follow allows for `headers`, which
// the handle then sends (null: none); the policy's halt through libcurl's
// progress callback. The caller keeps `headers` and the halt alive for the
// transfer. False when libcurl refused an option or the halt has come.
bool configure(CURL* handle, const Policy& policy, const curl_slist* headers);
// The authorities the handle's next transfers trust.
bool use_trust(CURL* handle, const Trust& trust);
// Null shares nothing.
bool use_share(CURL* handle, const Share* share);

// Where a body goes: appended to `text`, or written to `fd`; never more than
// `cap` bytes (zero: no cap). A longer body, or a failed write, ends the
// transfer with CURLE_WRITE_ERROR.
struct BodySink {
  std::string* text = nullptr;  // or
  int fd = -1;
  std::uint64_t cap = 0;

  std::uint64_t received = 0;
  bool too_large = false;
  int write_error = 0;  // errno of a failed write to `fd`

  // Takes the next piece of the body; false once the transfer must end.
  bool take(const char* data, std::size_t size);
};
// Points the handle's body at `sink` (which must outlive the transfer).
bool receive_into(CURL* handle, BodySink& sink);

}  // namespace net
