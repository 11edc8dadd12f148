#pragma once
// A loopback HTTPS server standing in for the product API and the analytics
// service, with a certificate authority made for the test, recording every
// request it answers.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/api_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  httplib::MultipartFormDataMap files;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One certificate authority per test program; making one takes a while.
inline const TestCa& shared_test_ca() {
  static const TempDir folder;
  static const TestCa ca = make_test_ca(folder.path(), {"127.0.0.1"});
  return ca;
}

class ApiServer {
 public:
  ApiServer() : ca_(shared_test_ca()) {
    server_ = std::make_unique<httplib::SSLServer>(ca_.server_cert.c_str(), ca_.server_key.c_str());
    // Recorded before the answer goes out, so a client that has its answer
    // always finds its request here.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.headers, req.body, req.files});
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~ApiServer() {
    server_->stop();
    thread_.join();
  }

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  httplib::SSLServer& http() { return *server_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca() const { return ca_.ca_cert; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  telemetry::ApiConfig config(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return telemetry::ApiConfig{base(), timeout, ca_.ca_cert};
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

 private:
  TempDir dir_;
  const TestCa& ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test_support
