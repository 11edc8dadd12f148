// Binding the bridge port when something already holds it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/probe.h"
#include "fake_queue.h"
#include "tests/support/loopback_client.h"

namespace {

using bridge_test::FakeQueue;
using bridge_test::RunningBridge;

// A listening socket of another program; `reuse_port` as the library default would set it.
class ForeignListener {
 public:
  // Binds to loopback port 0 so the system picks a free port, then reads it back with getsockname.
  // SO_REUSEADDR is always set, and SO_REUSEPORT only when asked.
  explicit ForeignListener(bool reuse_port = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (reuse_port) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 8);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  // Joins any answer thread before the socket is closed.
  ~ForeignListener() {
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

  // Answers the next connection with `answer` after reading its request.
  void answer_once(std::string answer) {
    // Reads until the blank line that ends the headers, or until the peer closes or errors; a body
    // is not read. It then stores the request, sends answer and closes.
    server_ = std::thread([this, answer = std::move(answer)] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      std::string received;
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      request_ = received;
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // Joins the answer thread first, so request_ is fully written before it is returned.
  const std::string& request() {
    if (server_.joinable()) server_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread server_;
  std::string request_;
};

// A second bind on a running bridge's port fails with the already-open text, because the holder
// answers the health probe as this product.
TEST(BridgeSecondCopy, AnotherMivraIsRecognised) {
  FakeQueue queue;
  RunningBridge first(queue);
  ASSERT_TRUE(first.ok());
  auto second = bridge::bind(first.port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Mivra is already open. Close the other copy and try again.");
  // The first copy keeps answering.
  EXPECT_EQ(bridge_test::request(first.port(), "GET", "/health", "").status, 200);
}

// Only a full answer counts as another copy. It needs headers, a blank line and one JSON object
// with ok true and data.product equal to the product name, in any key order, within 2048 bytes.
// Anything else, including no answer at all, gives the port-in-use text.
TEST(BridgeSecondCopy, ProbeAnswersDecideTheText) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Mivra", head + R"({"data":{"product":"Mivra"},"ok":true})", bridge::kAlreadyOpen},
      {"Mivra, keys in another order", head + R"({"ok":true,"data":{"product":"Mivra"}})",
       bridge::kAlreadyOpen},
      {"another product", head + R"({"data":{"product":"Other"},"ok":true})",
       "Mivra's connection port is already in use. Close the app using it and try again."},
      {"ok is a string", head + R"({"data":{"product":"Mivra"},"ok":"true"})", bridge::kPortInUse},
      {"ok is false", head + R"({"data":{"product":"Mivra"},"ok":false})", bridge::kPortInUse},
      {"no empty line",
       "HTTP/1.1 200 OK\r\n"
       R"({"data":{"product":"Mivra"},"ok":true})",
       bridge::kPortInUse},
      {"two documents", head + R"({"data":{"product":"Mivra"},"ok":true}{})", bridge::kPortInUse},
      {"not UTF-8",
       head + "\xff"
              R"({"data":{"product":"Mivra"},"ok":true})",
       bridge::kPortInUse},
      {"answer longer than 2048 bytes",
       head + R"({"data":{"product":"Mivra"},"ok":true,"pad":")" + std::string(3000, 'x') + "\"}",
       bridge::kPortInUse},
      {"nothing", "", bridge::kPortInUse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForeignListener other;
    other.answer_once(c.answer);
    auto bound = bridge::bind(other.port());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), c.text);
    // The probe sends a minimal GET /health with Host: localhost and Connection: close, and
    // nothing more.
    EXPECT_EQ(other.request(),
              "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
}

TEST(BridgeSecondCopy, SilentHolderCountsAsAnotherProgram) {
  // Accepts (through its backlog) but never answers: the probe gives up.
  ForeignListener other;
  auto bound = bridge::bind(other.port());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), bridge::kPortInUse);
}

// A listener that is bound but not serving accepts into its backlog and never answers, so it gets
// the same text as a silent holder.
TEST(BridgeSecondCopy, BoundButNotYetServingCopyCountsAsAnotherProgram) {
  auto first = bridge::bind(0);
  ASSERT_TRUE(first);
  auto second = bridge::bind((*first)->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), bridge::kPortInUse);
}

TEST(BridgeSecondCopy, FreePortBinds) {
  std::uint16_t port = 0;
  {
    // Released at the end of the block, so the same port then binds again.
    auto probe = bridge::bind(0);
    ASSERT_TRUE(probe);
    port = (*probe)->port();
  }  // released again
  auto bound = bridge::bind(port);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ((*bound)->port(), port);
}

TEST(BridgeSecondCopy, PortSharingIsNeverAllowed) {
  // A holder that allows port sharing still keeps us out: the bridge's own
  // socket does not ask for SO_REUSEPORT.
  ForeignListener sharing(/*reuse_port=*/true);
  int error = 0;
  // Listener::bind reports failure as null with the error code in error, and does no probing.
  EXPECT_EQ(bridge::Listener::bind(sharing.port(), error), nullptr);
  EXPECT_EQ(error, EADDRINUSE);

  auto first = bridge::bind(0);
  ASSERT_TRUE(first);
  // The bridge's own listener also refuses a second bind on its port with EADDRINUSE.
  EXPECT_EQ(bridge::Listener::bind((*first)->port(), error), nullptr);
  EXPECT_EQ(error, EADDRINUSE);
}

}  // namespace
