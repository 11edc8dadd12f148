/*
 * Tests the HTTPS helpers in two layers. Pure rules come first: which addresses count as HTTPS,
 * the host of an address, spotting the installation header and holding back redirects while it
 * travels, capping the body sink, building the trust bundle, and limiting the test authority to
 * this machine. Then real libcurl transfers run against a loopback HTTPS server whose authority is
 * added through Trust::with_extra. The get helper wires configure, use_trust and receive_into onto
 * one easy handle before it sets the URL and performs, so each transfer test checks policy, trust
 * and sink together.
 */
#include "net/https.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/api_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using namespace std::chrono_literals;

TEST(HttpsRules, OnlyHttpsAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"https://api.mivra.app/x", true},
      {"https://127.0.0.1:4443", true},
      {"http://api.mivra.app/x", false},
      {"HTTPS://api.mivra.app", false},
      {"ftp://x", false},
      {"", false},
      {"//api.mivra.app", false},
      {" https://api.mivra.app", false},
  };
  for (const auto& [url, https] : cases) EXPECT_EQ(is_https(url), https) << url;
}

TEST(HttpsRules, HostOfAnAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://127.0.0.1:4443/api", "127.0.0.1"},
      {"https://[::1]:9/x", "[::1]"},
      {"https://LocalHost/", "LocalHost"},
      {"https://127.0.0.1@evil.example/", "evil.example"},
      {"https://127.0.0.1.evil.example/", "127.0.0.1.evil.example"},
      {"http://i.ytimg.com", "i.ytimg.com"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(host_of(url), host) << url;
}

// The name is matched without regard to case and may have spaces before the colon, but a colon
// must follow it. A longer name, or the bare name alone, is no match.
TEST(HttpsRules, NoRedirectIsFollowedWhileTheInstallationHeaderTravels) {
  const std::pair<std::string, bool> lines[] = {
      {"X-Mivra-Installation: token", true}, {"x-mivra-installation:token", true},
      {"X-MIVRA-INSTALLATION : t", true},    {"X-Mivra-Installation-Id: t", false},
      {"Range: bytes=0-9", false},           {"X-Mivra-Installation", false},
  };
  for (const auto& [line, installation] : lines) {
    EXPECT_EQ(is_installation_header(line), installation) << line;
  }

  // The list holds a header, but not the installation one. A null list also reports false.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  EXPECT_FALSE(carries_installation(headers));
  headers = curl_slist_append(headers, "X-Mivra-Installation: t");
  EXPECT_TRUE(carries_installation(headers));
  curl_slist_free_all(headers);
  EXPECT_FALSE(carries_installation(nullptr));

  struct Case {
    long max_redirects;
    bool installation;
    long followed;
  };
  // The policy's count is used only when no installation header travels; with the header it is
  // zero. A negative count also gives zero, as in {-1, false} giving 0.
  const Case cases[] = {{0, false, 0}, {5, false, 5}, {5, true, 0}, {0, true, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(redirects_to_follow(Policy{.max_redirects = c.max_redirects}, c.installation),
              c.followed)
        << c.max_redirects << " " << c.installation;
  }
}

// A cap of zero means no cap. With cap 5, "abc" fits, but "def" would make 6, so it is refused
// whole: too_large is set, take returns false and the loop stops. received counts only the bytes
// that were kept.
TEST(HttpsRules, BodySinkKeepsToItsCap) {
  struct Case {
    std::uint64_t cap;
    std::vector<std::string> pieces;
    std::string kept;
    bool too_large;
  };
  const Case cases[] = {
      {0, {"abc", "def"}, "abcdef", false},
      {6, {"abc", "def"}, "abcdef", false},
      {5, {"abc", "def"}, "abc", true},
      {2, {"abc"}, "", true},
      {4, {}, "", false},
  };
  for (const Case& c : cases) {
    std::string text;
    // Text mode: the pieces are appended to the string the sink points at.
    BodySink sink{.text = &text, .cap = c.cap};
    bool going = true;
    for (const std::string& piece : c.pieces) {
      if (!going) break;
      going = sink.take(piece.data(), piece.size());
    }
    EXPECT_EQ(text, c.kept) << c.cap;
    EXPECT_EQ(sink.too_large, c.too_large) << c.cap;
    EXPECT_EQ(sink.received, c.kept.size()) << c.cap;
  }
}

TEST(HttpsRules, BodySinkWritesToAFileAndReportsAFailedWrite) {
  test_support::TempDir dir;
  const std::filesystem::path file = dir / "body";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // File mode: take writes straight to the descriptor.
  BodySink sink{.fd = fd};
  EXPECT_TRUE(sink.take("package", 7));
  ::close(fd);
  EXPECT_EQ(test_support::read_file(file), "package");

  // The descriptor is already closed here. take fails and keeps EBADF in write_error rather than
  // throwing.
  BodySink closed{.fd = fd};
  EXPECT_FALSE(closed.take("x", 1));
  EXPECT_EQ(closed.write_error, EBADF);
}

// with_extra appends the file's PEM after the system bundle, so the bundle ends with it and is
// longer than it.
TEST(HttpsTrust, TheExtraAuthorityComesBesideTheSystemStore) {
  test_support::TempDir dir;
  const std::string pem = "-----BEGIN CERTIFICATE-----\nfixture\n-----END CERTIFICATE-----\n";
  test_support::write_file(dir / "ca.pem", pem);

  Result<Trust> trust = Trust::with_extra(dir / "ca.pem");
  ASSERT_TRUE(trust) << trust.error();
  ASSERT_FALSE(trust->system_only());
  EXPECT_TRUE(trust->bundle()->ends_with(pem));
  EXPECT_GT(trust->bundle()->size(), pem.size());  // the system store comes first

  // A missing file makes with_extra fail with a message. with_extra_if_readable, an empty path and
  // a default Trust all fall back to the system store alone.
  Result<Trust> missing = Trust::with_extra(dir / "none.pem");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_TRUE(Trust::with_extra_if_readable(dir / "none.pem").system_only());
  EXPECT_TRUE(Trust::with_extra_if_readable({}).system_only());
  EXPECT_TRUE(Trust().system_only());
}

// A path comes back only when the variable is set and non-empty and the URL's host is loopback:
// any 127.x address, [::1] or localhost. A user part moves the host to evil.example, so that case
// is refused.
TEST(HttpsTrust, TheTestAuthorityOnlyForThisMachine) {
  struct Case {
    const char* ca;  // MIVRA_TEST_CA, or null for unset
    std::string url;
    bool trusted;
  };
  const Case cases[] = {
      {"/tmp/ca.pem", "https://127.0.0.1:4443/api", true},
      {"/tmp/ca.pem", "https://127.8.9.10/x", true},
      {"/tmp/ca.pem", "https://[::1]:9", true},
      {"/tmp/ca.pem", "https://localhost:8443", true},
      {"/tmp/ca.pem", "https://api.mivra.app", false},
      {"/tmp/ca.pem", "https://127.0.0.1@evil.example/", false},
      {"/tmp/ca.pem", "https://localhost.evil:1", false},
      {"/tmp/ca.pem", "https://[::2]:1", false},
      {"/tmp/ca.pem", "not a url", false},
      {"", "https://127.0.0.1:4443", false},
      {nullptr, "https://127.0.0.1:4443", false},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv ca("MIVRA_TEST_CA", c.ca);
#ifdef MIVRA_TEST_HOOKS
    const bool trusted = c.trusted;
#else
    // Without test hooks compiled in, every case expects an empty path, whatever the variable
    // holds.
    const bool trusted = false;  // never in a release build
#endif
    EXPECT_EQ(test_ca_for_url(c.url), trusted ? std::filesystem::path(c.ca) : "") << c.url;
  }
#ifdef MIVRA_TEST_HOOKS
  // test_ca_for_host takes the host in the form host_of gives it, with brackets included.
  test_support::ScopedEnv ca("MIVRA_TEST_CA", "/tmp/ca.pem");
  EXPECT_EQ(test_ca_for_host("[::1]"), "/tmp/ca.pem");
  EXPECT_EQ(test_ca_for_host("rr1.googlevideo.com"), "");
#endif
}

// ---- Against a loopback HTTPS server ------------------------------------------

// Holds a handler until the test ends, so a transfer can stall on it.
class Gate {
 public:
  // Opening on destruction frees any handler still blocked in wait. gate_ is declared after
  // server_, so it is destroyed first.
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and an open that came before the wait.
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Transfer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  bool too_large = false;
};

// Runs one GET with a fresh handle and returns the code, status, body and cap flag. Setup failures
// are reported, but the transfer still runs.
Transfer get(const std::string& url, const Policy& policy, const Trust& trust,
             const std::vector<std::string>& header_lines = {}) {
  EXPECT_TRUE(init());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  for (const std::string& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  Transfer transfer;
  // The sink uses the policy's cap, so too_large shows whether the sink itself refused bytes.
  BodySink sink{.text = &transfer.body, .cap = policy.body_cap};
  EXPECT_TRUE(configure(handle.get(), policy, headers));
  EXPECT_TRUE(use_trust(handle.get(), trust));
  EXPECT_TRUE(receive_into(handle.get(), sink));
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  transfer.code = curl_easy_perform(handle.get());
  // The status is read even when the transfer fails. For a redirect that was not followed, it
  // holds the 302 of the last response received.
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
  transfer.too_large = sink.too_large;
  curl_slist_free_all(headers);
  return transfer;
}

class HttpsTransfer : public testing::Test {
 protected:
  HttpsTransfer() {
    server_.http().Get("/target", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("arrived", "text/plain");
    });
    server_.http().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.base() + "/target");
    });
    server_.http().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      // Points at the same port over plain http, so following it would need a change of protocol.
      res.set_redirect("http://127.0.0.1:" + server_.base().substr(server_.base().rfind(':') + 1) +
                       "/target");
    });
    server_.http().Get("/ten", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789", "text/plain");
    });
    server_.http().Get("/ten-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Chunked, so no length is declared and the cap can only act as bytes arrive.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        sink.done();
        return true;
      });
    });
    server_.http().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // The provider blocks here. The status line and headers are already sent, so the transfer
        // stalls in the body.
        gate_.wait();  // headers went out; no body byte until the test ends
        sink.done();
        return true;
      });
    });
    // The fixture's trust adds the server's own authority. Most transfers below use it.
    trust_ = *Trust::with_extra(server_.ca());
  }

  std::string url(const std::string& path) const { return server_.base() + path; }
  // The server keeps every request it served, so this counts all requests so far for the path.
  std::size_t hits(const std::string& path) const { return server_.requests_to(path).size(); }

  test_support::ApiServer server_;
  Gate gate_;  // opened before the server stops
  Trust trust_;
};

TEST_F(HttpsTransfer, RedirectsFollowThePolicyAndNeverCarryTheInstallationHeader) {
  struct Case {
    std::string name;
    std::string path;
    long max_redirects;
    std::vector<std::string> headers;
    CURLcode code;
    long status;
    std::size_t target_hits;
  };
  // A redirect that is not followed leaves the 302 as the status with no hit on /target. A
  // redirect to http fails as unsupported before anything reaches /target.
  const Case cases[] = {
      {"followed", "/moved", 5, {}, CURLE_OK, 200, 1},
      {"policy follows none", "/moved", 0, {}, CURLE_OK, 302, 0},
      {"installation header", "/moved", 5, {"X-Mivra-Installation: tok"}, CURLE_OK, 302, 0},
      {"to http", "/to-http", 5, {}, CURLE_UNSUPPORTED_PROTOCOL, 302, 0},
  };
  for (const Case& c : cases) {
    // Counted as a difference because the server's counts grow across the cases.
    const std::size_t before = hits("/target");
    const Transfer got =
        get(url(c.path), Policy{.max_redirects = c.max_redirects}, trust_, c.headers);
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(hits("/target") - before, c.target_hits) << c.name;
  }
}

TEST_F(HttpsTransfer, OnlyHttpsAndOnlyTrustedPeers) {
  const std::string port = server_.base().substr(server_.base().rfind(':') + 1);
  // Plain http is refused before any connection is made.
  EXPECT_EQ(get("http://127.0.0.1:" + port + "/target", Policy{}, trust_).code,
            CURLE_UNSUPPORTED_PROTOCOL);
  // A default Trust has only the system store, which cannot verify the loopback server's
  // certificate.
  EXPECT_EQ(get(url("/target"), Policy{}, Trust()).code, CURLE_PEER_FAILED_VERIFICATION);
  const Transfer trusted = get(url("/target"), Policy{}, trust_);
  EXPECT_EQ(trusted.code, CURLE_OK);
  EXPECT_EQ(trusted.body, "arrived");
  EXPECT_EQ(hits("/target"), 1u);  // the refused ones never reached the server
}

TEST_F(HttpsTransfer, BodyCapsHoldForDeclaredAndUndeclaredLengths) {
  struct Case {
    std::string path;
    std::uint64_t cap;
    CURLcode code;
    bool too_large;
  };
  // /ten declares its length, so cap 9 is refused before any body byte and the sink never sets
  // too_large. The chunked reply is refused by the sink mid-body, and curl reports that as a write
  // error.
  const Case cases[] = {
      {"/ten", 0, CURLE_OK, false},
      {"/ten", 10, CURLE_OK, false},
      {"/ten", 9, CURLE_FILESIZE_EXCEEDED, false},  // refused on the declared length
      {"/ten-chunked", 10, CURLE_OK, false},
      {"/ten-chunked", 9, CURLE_WRITE_ERROR, true},  // refused as it arrives
  };
  for (const Case& c : cases) {
    const Transfer got = get(url(c.path), Policy{.body_cap = c.cap}, trust_);
    EXPECT_EQ(got.code, c.code) << c.path << " " << c.cap;
    EXPECT_EQ(got.too_large, c.too_large) << c.path << " " << c.cap;
    // The body is checked only on success; a refused transfer may hold part of it.
    if (c.code == CURLE_OK) {
      EXPECT_EQ(got.body, "0123456789") << c.path;
    }
  }
}

TEST_F(HttpsTransfer, AStalledBodyEndsTheTransfer) {
  // One policy sets only a stall limit and the other only a total timeout. Either ends the silent
  // body with a timeout, after the 200 has already arrived.
  const Policy limits[] = {Policy{.stall_limit = 1s}, Policy{.total_timeout = 300ms}};
  for (const Policy& policy : limits) {
    const Transfer got = get(url("/silent"), policy, trust_);
    EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(got.status, 200);
  }
}

// Transfers with no time-out of their own against a peer that accepts and
// never answers: only the halt can end them.
TEST(HttpsHalt, AHaltEndsATransferInFlightAndAHaltedPolicyStartsNothing) {
  enum class When { InFlight, BeforeTheStart };
  struct Case {
    std::string name;
    When when;
    bool configured;
    CURLcode code;
    std::size_t connections;
  };
  // A halt during the wait aborts through curl's callback after one accepted connection. A halt
  // set before configure makes configure fail, so nothing is performed, code stays at its initial
  // CURLE_OK and no connection is made.
  const Case cases[] = {
      {"halted while it waits", When::InFlight, true, CURLE_ABORTED_BY_CALLBACK, 1},
      {"halted before it starts", When::BeforeTheStart, false, CURLE_OK, 0},
  };
  ASSERT_TRUE(init());
  for (const Case& c : cases) {
    // A fresh listener for each case, so accepted() counts only this case's connections.
    test_support::SilentListener peer;
    auto halt = std::make_shared<Halt>();
    if (c.when == When::BeforeTheStart) halt->halt();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    const bool configured = configure(handle.get(), Policy{.halt = halt}, nullptr);
    EXPECT_EQ(configured, c.configured) << c.name;
    CURLcode code = CURLE_OK;
    if (configured) {
      curl_easy_setopt(handle.get(), CURLOPT_URL, (peer.origin() + "/telemetry").c_str());
      // perform blocks, so it runs on its own thread. code is written there and read only after
      // join.
      std::thread transfer([&] { code = curl_easy_perform(handle.get()); });
      // Waiting for one accepted connection makes sure the halt lands while the transfer is in
      // flight.
      EXPECT_TRUE(peer.wait_until_open(1)) << c.name;
      halt->halt();
      transfer.join();
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(peer.accepted(), c.connections) << c.name;
  }
}

}  // namespace
}  // namespace net
