// A serving loop that fails is logged and started again on the same listener;
// after the last attempt the failure is logged and handed on to be shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge/bridge.h"
#include "fake_queue.h"
#include "store/logger.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using bridge_test::FakeQueue;

class BridgeRestart : public ::testing::Test {
 protected:
  std::string log() const { return test_support::read_file(logger::path()); }

  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  test_support::ScopedHome home_;
  FakeQueue queue_;
};

// The loop body throws on its first two runs, and only the third reaches bridge::serve. With three
// attempts the restarts run out exactly as serving starts, so gave_up must stay empty.
TEST_F(BridgeRestart, AThrowingLoopServesAgainOnTheSameListener) {
  // Port 0 lets the system pick a free port, which listener.port() then reports.
  auto bound = bridge::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  bridge::Listener& listener = **bound;
  const std::uint16_t port = listener.port();

  // Incremented on the serving thread and read on the test thread after the join.
  std::atomic<int> runs = 0;
  std::optional<std::string> gave_up;
  // A zero pause makes the restarts follow each other at once, so the test does not wait between
  // attempts.
  bridge::Restarts restarts{.attempts = 3,
                            .pause = std::chrono::milliseconds(0),
                            .gave_up = [&](std::string text) { gave_up = std::move(text); }};
  bridge::Presence presence;
  std::thread thread([&] {
    bridge::keep_serving(
        listener,
        [&] {
          if (++runs <= 2) throw std::runtime_error("worker pool could not start");
          bridge::serve(listener, queue_, presence);
        },
        restarts);
  });
  while (!listener.serving()) std::this_thread::yield();

  // A 200 here shows that the listener bound before the two failed runs still accepts connections
  // on the same port.
  auto answer = bridge_test::request(port, "GET", "/health", "");
  EXPECT_EQ(answer.status, 200);

  // stop() makes serve return, and keep_serving treats that as an end rather than a failure. So
  // runs stays at 3 and the thread can be joined.
  listener.stop();
  thread.join();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_FALSE(gave_up) << *gave_up;
  const std::string text = log();
  // Each of the two failures logs one stopped-serving line and one serving-again line that names
  // the unchanged port.
  EXPECT_EQ(count(text, "Extension bridge stopped serving: worker pool could not start"), 2)
      << text;
  EXPECT_EQ(count(text, "Extension bridge serving again on port " + std::to_string(port)), 2)
      << text;
}

// A run can end without a stop in three ways: a standard exception, a thrown non-exception value,
// or a plain return. Each case spends both attempts and then hands gave_up a single sentence. The
// reason in that sentence is the exception message, "unknown error" for the int, or the
// stopped-accepting text.
TEST_F(BridgeRestart, GivesUpAfterTheLastAttemptWithTheStartFailureSentence) {
  auto bound = bridge::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* reason;
  };
  const Case cases[] = {
      {"throws", [] { throw std::runtime_error("accept failed"); }, "accept failed"},
      {"throws something else", [] { throw 7; }, "unknown error"},
      {"returns without a stop", [] {}, "it stopped accepting connections"},
  };
  for (const auto& c : cases) {
    // Reset for each case, while the one bound listener is reused across all three.
    int runs = 0;
    std::vector<std::string> shown;
    bridge::Restarts restarts{
        .attempts = 2, .pause = std::chrono::milliseconds(0), .gave_up = [&](std::string text) {
          shown.push_back(std::move(text));
        }};
    // Called on the test thread, since no run here ever serves; it returns after the second failed
    // attempt.
    bridge::keep_serving(
        **bound,
        [&] {
          ++runs;
          c.run();
        },
        restarts);
    const std::string sentence =
        std::string("Could not start Mivra's connection to the extension: ") + c.reason;
    EXPECT_EQ(runs, 2) << c.what;
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0], sentence) << c.what;
    // The log file is shared by all cases, but each case's reason differs, so each sentence is
    // found only once it has been written.
    EXPECT_NE(log().find(sentence), std::string::npos) << c.what;
  }
}

}  // namespace

namespace {

// The server's stop ends the serving loop and joins its thread, whether the
// loop already answers or has not begun to; the port is free once it returns.
TEST_F(BridgeRestart, StoppingTheServerJoinsItsThreadAndFreesThePort) {
  for (const bool answered_first : {false, true}) {
    auto bound = bridge::bind(0);
    ASSERT_TRUE(bound) << bound.error();
    const std::uint16_t port = (*bound)->port();
    // start takes ownership of the listener, the queue and the presence, so the moved-from bound
    // no longer holds the port.
    auto server = bridge::start(std::move(*bound), std::make_unique<FakeQueue>(),
                                std::make_shared<bridge::Presence>());
    if (answered_first) {
      EXPECT_EQ(bridge_test::request(port, "GET", "/health", "").status, 200);
    }
    server->stop();
    // This bind succeeds before the server is destroyed, which shows that stop() itself released
    // the port.
    EXPECT_TRUE(bridge::bind(port)) << "port " << port << " still taken";
    server.reset();  // a second stop does nothing
  }
}

}  // namespace

namespace {

// The socket of this process that accepts connections on `port`, or -1.
int listening_socket(std::uint16_t port) {
  // Walks the process's open descriptors on Linux; each entry name is a descriptor number.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int accepting = 0;
    socklen_t size = sizeof(accepting);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // A descriptor counts only if getsockopt succeeds (so it is a socket) and SO_ACCEPTCONN says
    // it listens. Its IPv4 local port must also equal port. An accepted client socket on the same
    // port fails the SO_ACCEPTCONN check.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting != 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// A listener whose accepting fails (its socket shut down under it) serves
// again on the same port through the real routes, and a request there is
// answered once, by this run's routes alone.
TEST_F(BridgeRestart, AfterTheListenerFailsTheRealRoutesAnswerAgain) {
  auto bound = bridge::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  const std::uint16_t port = (*bound)->port();
  auto owned = std::make_unique<FakeQueue>();
  FakeQueue& queue = *owned;
  // Atomic because the gave_up callback runs on the server's thread while this thread polls it.
  std::atomic<bool> gave_up = false;
  auto server = bridge::start(
      std::move(*bound), std::move(owned), std::make_shared<bridge::Presence>(),
      {.attempts = 3, .pause = std::chrono::milliseconds(0), .gave_up = [&](std::string) {
         gave_up = true;
       }});
  // Shows the first run is serving before its socket is shut down.
  ASSERT_EQ(bridge_test::request(port, "GET", "/health", "").status, 200);

  const int sock = listening_socket(port);
  ASSERT_GE(sock, 0);
  // Shutting down a listening socket makes its accept fail while the descriptor stays open. That
  // ends the run without closing the port the next run reuses.
  ASSERT_EQ(::shutdown(sock, SHUT_RDWR), 0);
  // Polls until a health request gets 200 again or the restarts are used up; gave_up lets the wait
  // end early on failure.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return gave_up || bridge_test::request(port, "GET", "/health", "").status == 200; }));
  ASSERT_FALSE(gave_up) << log();

  const std::string origin = "Origin: chrome-extension://abcdefghijklmnop\r\n";
  const auto health = bridge_test::request(port, "GET", "/health", origin);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"data":{"product":"Mivra"},"ok":true})");
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "chrome-extension://abcdefghijklmnop");
  const auto submitted =
      bridge_test::request(port, "POST", "/jobs", origin, bridge_test::VALID_BATCH);
  EXPECT_EQ(submitted.status, 202) << submitted.body;
  // Exactly one enqueue shows the POST reached the queue once, through the restarted run only.
  EXPECT_EQ(queue.enqueued().size(), 1u);
  const auto jobs = bridge_test::request(port, "GET", "/jobs", "");
  EXPECT_EQ(jobs.body, R"({"data":[],"ok":true})");
  EXPECT_EQ(queue.active_calls(), 1);

  server->stop();
  EXPECT_FALSE(gave_up);
  const std::string text = log();
  // Exactly one failure line is logged: the shutdown ended one run, and the later stop() logs no
  // failure.
  EXPECT_EQ(count(text, "Extension bridge stopped serving: it stopped accepting connections"), 1)
      << text;
  EXPECT_TRUE(bridge::bind(port)) << "port " << port << " still taken";
}

}  // namespace
