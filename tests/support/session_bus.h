#pragma once
// Services on the session bus that tests stand up in place of the desktop's:
// a generic one answering through callbacks, and a notification server.
#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Whether someone owns `name` on the session bus now (false without a bus).
bool name_has_owner(const std::string& name);

// Owns a bus name and serves one object from a thread with a main loop of its
// own; methods and properties are answered by the given functions (a null
// answer is an empty reply).
class FakeBusService {
 public:
  using Method = std::function<GVariant*(const std::string& sender, const std::string& method,
                                         GVariant* parameters)>;
  using Property = std::function<GVariant*(const std::string& name)>;

  // Returns once the name is owned, refused, or ten seconds have passed.
  FakeBusService(std::string name, std::string path, std::string introspection_xml, Method method,
                 Property property);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool owned();

 private:
  void serve();
  void settle(bool owned);

  std::string name_;
  std::string path_;
  std::string xml_;
  Method method_;
  Property property_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: it runs against the members above
};

// One notification as the server received it.
struct ShownNotification {
  std::string summary;
  std::string body;
  bool sound_named = false;       // a "sound-name" hint came with it
  bool sound_suppressed = false;  // "suppress-sound" was true
};

// org.freedesktop.Notifications with the given capabilities (e.g. "body",
// "body-markup"); keeps every notification it is sent.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(std::vector<std::string> capabilities);

  bool owned() { return service_.owned(); }
  std::vector<ShownNotification> shown();

 private:
  GVariant* answer(const std::string& method, GVariant* parameters);

  std::vector<std::string> capabilities_;
  std::mutex mutex_;
  std::vector<ShownNotification> shown_;
  FakeBusService service_;  // last: it calls back into the members above
};

}  // namespace test_support
