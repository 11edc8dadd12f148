#pragma once
// Services on the session bus that tests stand up in place of the desktop's:
// a generic one answering through callbacks, and a notification server.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

// A session bus of the test's own (a dbus-daemon child), so that tests which
// take a desktop service's name can run side by side. While it lives the
// environment points at it; it must outlive everything that uses the bus.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

 private:
  // Bringing the bus up clears these; they come back as they were.
  ScopedEnv display_{"DISPLAY", std::getenv("DISPLAY")};
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")};
  ScopedEnv starter_address_{"DBUS_STARTER_ADDRESS", std::getenv("DBUS_STARTER_ADDRESS")};
  ScopedEnv starter_type_{"DBUS_STARTER_BUS_TYPE", std::getenv("DBUS_STARTER_BUS_TYPE")};
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")};
  GTestDBus* bus_;
};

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
  // From now on calls are taken and never answered (until the service ends,
  // when each gets an error), as from a server that hangs.
  void stop_answering();
  // Waits until `count` calls are left unanswered (or ten seconds passed).
  bool wait_for_unanswered(std::size_t count);

 private:
  void serve();
  void settle(bool owned);
  // False when the call is to be left unanswered; it is then kept.
  bool answers(GDBusMethodInvocation* invocation);
  void fail_unanswered();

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
  bool silent_ = false;
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::condition_variable unanswered_changed_;
  std::thread thread_;  // last: it runs against the members above
};

// One notification as the server received it.
struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string sound_name;         // the "sound-name" hint's value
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
  void stop_answering() { service_.stop_answering(); }
  bool wait_for_unanswered(std::size_t count) { return service_.wait_for_unanswered(count); }

 private:
  GVariant* answer(const std::string& method, GVariant* parameters);

  std::vector<std::string> capabilities_;
  std::mutex mutex_;
  std::vector<ShownNotification> shown_;
  FakeBusService service_;  // last: it calls back into the members above
};

}  // namespace test_support
