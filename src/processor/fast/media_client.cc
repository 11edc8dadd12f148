#include "processor/fast/media_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>

#include "net/https.h"
#include "processor/cancellation/cancellation.h"
#include "processor/fast/link.h"
#include "processor/fast/test_hooks.h"
#include "processor/url.h"

namespace processor::fast {

namespace {
constexpr std::string_view kInitFailed = "Could not initialize media client";
}  // namespace

struct MediaClient::Shared {
  std::shared_ptr<net::Share> share;  // connections, DNS answers and TLS sessions
  net::Policy policy;
  TestRouting routing;
  // Idle transfer handles. A handle keeps its open connections between
  // requests, and is used by one thread at a time (libcurl's connection cache
  // must not be shared between concurrent threads).
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  CURL* take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    std::lock_guard lock(idle_mutex);
    idle.push_back(handle);
  }

  ~Shared() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
};

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPauseStep{400};
// Bodies of answers that are not used are read up to this size, then dropped.
constexpr std::size_t kDiscardLimit = 64 * 1024;

bool retryable(long status) {
  return (status >= 300 && status <= 399) || status == 429 || (status >= 500 && status <= 599);
}

// The servers answer 302 or 403 to links they no longer honour; 429 and 5xx
// are passing.
ProcessError range_http(long status) {
  std::string text = "Media range HTTP " + std::to_string(status);
  if (status == 302 || status == 403) return ProcessError::links_refused(std::move(text));
  if (status == 429 || (status >= 500 && status <= 599))
    return ProcessError::network(std::move(text));
  return ProcessError::failed(std::move(text));
}

// A pooled transfer handle for the length of one fetch.
struct Easy {
  explicit Easy(MediaClient::Shared& client) : owner(client), handle(client.take()) {}
  ~Easy() {
    if (handle) {
      // Drop our pointers into this fetch before the handle waits for the next one.
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
      owner.give_back(handle);
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  MediaClient::Shared& owner;
  CURL* handle;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
};

// The body of one answer: kept only for a 206, bounded by the span plus one
// byte so an over-long body shows without being read whole.
struct Body {
  CURL* handle = nullptr;
  std::uint64_t keep_limit = 0;
  bool span_ok = false;
  std::vector<std::uint8_t> bytes;
  std::size_t discarded = 0;
  bool stopped = false;  // we ended the transfer on purpose
};

std::size_t on_body(char* data, std::size_t, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  long status = 0;
  curl_easy_getinfo(body.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 206 || !body.span_ok) {
    body.discarded += count;
    if (body.discarded > kDiscardLimit) {
      body.stopped = true;
      return 0;
    }
    return count;
  }
  if (body.bytes.empty()) body.bytes.reserve(static_cast<std::size_t>(body.keep_limit));
  const std::uint64_t room = body.keep_limit - body.bytes.size();
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
  body.bytes.insert(body.bytes.end(), data, data + take);
  if (body.bytes.size() == body.keep_limit) {
    // Span plus one byte seen: the body is too long whatever follows.
    body.stopped = true;
    return 0;
  }
  return count;
}

enum class Outcome { Answered, TransportFailed, ReadFailed };

struct Answer {
  Outcome outcome = Outcome::TransportFailed;
  long status = 0;
  int read_errno = 0;
};

}  // namespace

ProcessResult<MediaClient> media_client(const MediaClientOptions& options) {
  auto shared = std::make_shared<MediaClient::Shared>();
  shared->share = net::Share::make();
  if (!shared->share)
    return process_fail(ProcessError::failed(std::string(kInitFailed)));
  // Redirects are followed by hand, and only inside the media-server domain.
  shared->policy = net::Policy{.max_redirects = 0, .total_timeout = options.timeout};
  shared->routing = test_routing();
  return MediaClient(std::move(shared));
}

namespace {

// One GET of one URL, no redirect followed. Fills `redirect` with the next
// location of a 3xx answer.
Answer send_once(const MediaClient::Shared& client, Easy& easy, const url::Url& target, Body& body,
                 std::string& redirect) {
  const std::string text = request_text(target);
  curl_easy_setopt(easy.handle, CURLOPT_URL, text.c_str());
  net::use_trust(easy.handle, client.routing.trust_for(target));
  body.bytes.clear();
  body.discarded = 0;
  body.stopped = false;

  const CURLcode rc = curl_easy_perform(easy.handle);
  Answer answer;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &answer.status);
  redirect.clear();
  if (answer.status >= 300 && answer.status <= 399) {
    char* location = nullptr;
    if (curl_easy_getinfo(easy.handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      redirect = location;
    }
  }
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.stopped)) {
    answer.outcome = Outcome::Answered;
  } else if (answer.status == 206) {
    long os_errno = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_OS_ERRNO, &os_errno);
    answer.outcome = Outcome::ReadFailed;
    answer.read_errno = rc == CURLE_OPERATION_TIMEDOUT ? ETIMEDOUT
                        : os_errno != 0                ? static_cast<int>(os_errno)
                                                       : EIO;
  } else if (answer.status != 0) {
    answer.outcome = Outcome::Answered;  // an unused body broke off; the status stands
  } else {
    answer.outcome = Outcome::TransportFailed;
  }
  return answer;
}

// Follows at most two redirects, each only to https on the media-server domain.
Answer send_following(const MediaClient::Shared& client, Easy& easy, const url::Url& first,
                      Body& body) {
  url::Url target = first;
  int requested = 0;
  std::string redirect;
  while (true) {
    Answer answer = send_once(client, easy, target, body, redirect);
    ++requested;
    if (answer.outcome != Outcome::Answered || redirect.empty() || requested > 2) return answer;
    auto next = url::parse(redirect);
    if (!next || !on_media_host(*next)) return answer;
    target = std::move(*next);
  }
}

// A cancelled job's transfer breaks off at once, so an exit never waits on it.
int abort_when_cancelled(void* job, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Cancellation*>(job)->cancelled() ? 1 : 0;
}

}  // namespace

ProcessResult<std::vector<std::uint8_t>> fetch(const MediaClient& client, const std::string& link,
                                               std::uint64_t start, std::uint64_t end,
                                               const std::optional<std::string>& user_agent) {
  if (auto status = cancellation::check(); !status) return process_fail(status.error());
  auto parsed = url::parse(link);
  if (!parsed) return process_fail(ProcessError::failed("Invalid media URL"));
  if (!on_media_host(*parsed)) return process_fail(ProcessError::failed("Unsupported media host"));

  auto& shared = client.shared();
  Easy easy(shared);
  if (!easy.handle) return process_fail(ProcessError::failed(std::string(kInitFailed)));
  const std::string range = "Range: bytes=" + std::to_string(start) + "-" + std::to_string(end);
  easy.headers = curl_slist_append(easy.headers, range.c_str());
  easy.headers = curl_slist_append(easy.headers, "Accept:");  // curl's default; we add nothing
  if (user_agent) {
    easy.headers = curl_slist_append(easy.headers, ("User-Agent: " + *user_agent).c_str());
  }
  easy.resolve = shared.routing.resolve_list();

  const bool span_ok = end >= start && end - start < std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t length = span_ok ? end - start + 1 : 0;
  Body body{.handle = easy.handle,
            .keep_limit = span_ok && length <= kMediaRangeCap ? length + 1 : 0,
            .span_ok = span_ok && length <= kMediaRangeCap};

  if (!net::configure(easy.handle, shared.policy, easy.headers) ||
      !net::use_share(easy.handle, shared.share.get()))
    return process_fail(ProcessError::failed(std::string(kInitFailed)));
  if (easy.resolve) curl_easy_setopt(easy.handle, CURLOPT_RESOLVE, easy.resolve);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &body);
  const Cancellation job = cancellation::current();
  curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, abort_when_cancelled);
  curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, &job);
  curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);

  std::chrono::milliseconds pause = kPauseStep;
  Answer answer;
  for (int attempt = 0;; ++attempt) {
    answer = send_following(shared, easy, *parsed, body);
    if (auto status = cancellation::check(); !status) return process_fail(status.error());
    if (answer.outcome == Outcome::TransportFailed) {
      if (attempt >= kAttempts - 1)
        return process_fail(ProcessError::network("Media range request failed"));
    } else if (answer.status == 206) {
      break;
    } else if (attempt >= kAttempts - 1 || !retryable(answer.status)) {
      return process_fail(range_http(answer.status));
    }
    std::this_thread::sleep_for(pause);
    pause += kPauseStep;
  }

  if (!span_ok) return process_fail(ProcessError::failed("Invalid range"));
  if (length > kMediaRangeCap) return process_fail(ProcessError::failed("Media range exceeds cap"));
  if (answer.outcome == Outcome::ReadFailed)
    return process_fail(ProcessError::io(answer.read_errno));
  if (auto status = cancellation::check(); !status) return process_fail(status.error());
  if (body.bytes.size() != length)
    return process_fail(ProcessError::incomplete("Incomplete media range"));
  return std::move(body.bytes);
}

}  // namespace processor::fast
