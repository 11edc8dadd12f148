/*
 * Stands up test doubles on a D-Bus session bus. PrivateSessionBus starts a bus daemon of its own
 * for the test's lifetime. FakeBusService owns a name and serves one object from a worker thread
 * with its own main context; its constructor waits for the name to settle and its destructor quits
 * the loop and joins. Calls go to the Method and Property callbacks unless stop_answering() made
 * the service hold them. FakeNotificationServer wraps a FakeBusService and answers the
 * notification methods itself, recording each Notify.
 */
#include "tests/support/session_bus.h"

#include <chrono>
#include <utility>

namespace test_support {

namespace {

// Introspection data for the notification interface: four methods, of which Notify takes eight
// arguments and returns a uint id.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

}  // namespace

// The ScopedEnv members are built before this body runs, so they capture the environment before
// g_test_dbus_up starts the daemon and rewrites it.
PrivateSessionBus::PrivateSessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
  g_test_dbus_up(bus_);
}

// Runs before the ScopedEnv members are destroyed, so the daemon is down before the environment is
// put back.
PrivateSessionBus::~PrivateSessionBus() {
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
}

FakeBusService::FakeBusService(std::string name, std::string path, std::string introspection_xml,
                               Method method, Property property)
    : name_(std::move(name)),
      path_(std::move(path)),
      xml_(std::move(introspection_xml)),
      method_(std::move(method)),
      property_(std::move(property)) {
  // The lock is taken before the thread starts, and the predicate reads owned_ and failed_ under
  // it, so a settle() that happens first is still seen; after ten seconds the constructor returns
  // with neither set.
  std::unique_lock lock(mutex_);
  thread_ = std::thread([this] { serve(); });
  ready_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
}

FakeBusService::~FakeBusService() {
  {
    // The loop exists once the service settled; wait for that if it has not.
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return owned_ || failed_; });
  }
  // Ends g_main_loop_run in serve(); the join then waits for serve's cleanup, which answers held
  // calls and releases the name and object.
  g_main_loop_quit(loop_);
  thread_.join();
}

// Asks the bus daemon through NameHasOwner with a 5000 ms timeout; a missing bus or a failed call
// both yield false.
bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool FakeBusService::owned() {
  std::lock_guard lock(mutex_);
  return owned_;
}

// Called from the name callbacks or from serve() itself; a name lost after it was owned sets
// failed_ as well.
void FakeBusService::settle(bool owned) {
  std::lock_guard lock(mutex_);
  (owned ? owned_ : failed_) = true;
  ready_.notify_all();
}

void FakeBusService::stop_answering() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

// Counts calls held since stop_answering(); false when fewer than `count` arrived within ten
// seconds.
bool FakeBusService::wait_for_unanswered(std::size_t count) {
  std::unique_lock lock(mutex_);
  return unanswered_changed_.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return unanswered_.size() >= count; });
}

// Runs on the service thread inside the method handler. A held invocation stays in unanswered_
// until fail_unanswered() returns an error for it.
bool FakeBusService::answers(GDBusMethodInvocation* invocation) {
  std::lock_guard lock(mutex_);
  if (!silent_) return true;
  unanswered_.push_back(invocation);
  unanswered_changed_.notify_all();
  return false;
}

// The list is swapped out under the lock and answered outside it, so the mutex is not held while
// the error replies are sent.
void FakeBusService::fail_unanswered() {
  std::vector<GDBusMethodInvocation*> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(unanswered_);
  }
  for (GDBusMethodInvocation* invocation : left) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply",
                                               "The test service is gone");
  }
}

void FakeBusService::serve() {
  GMainContext* context = g_main_context_new();
  // Made thread-default before registering, so GDBus dispatches the method calls and name
  // callbacks for this object and name in this thread's context.
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr) : nullptr;
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeBusService*>(data);
        if (!self->answers(invocation)) return;
        // A null result from method_ is sent as an empty reply.
        g_dbus_method_invocation_return_value(
            invocation, self->method_ ? self->method_(sender, method, parameters) : nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
         GError**, gpointer data) -> GVariant* {
        auto* self = static_cast<FakeBusService*>(data);
        return self->property_ ? self->property_(property) : nullptr;
      },
      nullptr,
      {}};
  // Only the first interface in the XML is registered; without a bus or parsable XML nothing is
  // registered and object stays 0.
  const guint object =
      node ? g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], &vtable,
                                               this, nullptr, nullptr)
           : 0;
  // The name is requested only once the object exists; success or loss arrives through settle() on
  // this thread once the loop runs.
  const guint owner = object ? g_bus_own_name_on_connection(
                                   bus, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   [](GDBusConnection*, const gchar*, gpointer data) {
                                     static_cast<FakeBusService*>(data)->settle(true);
                                   },
                                   [](GDBusConnection*, const gchar*, gpointer data) {
                                     static_cast<FakeBusService*>(data)->settle(false);
                                   },
                                   this, nullptr)
                             : 0;
  // Refused before asking for the name: there is nothing to serve.
  if (owner) {
    g_main_loop_run(loop_);
  } else {
    settle(false);
  }
  // Callers still waiting on held calls get a NoReply error here instead of waiting for their own
  // timeouts.
  fail_unanswered();
  if (owner) g_bus_unown_name(owner);
  if (object) g_dbus_connection_unregister_object(bus, object);
  if (node) g_dbus_node_info_unref(node);
  if (bus) g_object_unref(bus);
  // The name's and the object's last callbacks hold the connection until they
  // run in this thread's context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  // The loop is freed only after the context has been drained.
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// service_ is declared last, so capabilities_, mutex_ and shown_ exist before its thread can call
// answer().
FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)),
      service_(
          "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
          [this](const std::string&, const std::string& method, GVariant* parameters) {
            return answer(method, parameters);
          },
          nullptr) {}

std::vector<ShownNotification> FakeNotificationServer::shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

GVariant* FakeNotificationServer::answer(const std::string& method, GVariant* parameters) {
  if (method == "GetCapabilities") {
    // The ^as format needs a null-terminated array; the pointers borrow from capabilities_, which
    // outlives the call.
    std::vector<const gchar*> names;
    for (const std::string& capability : capabilities_) names.push_back(capability.c_str());
    names.push_back(nullptr);
    return g_variant_new("(^as)", names.data());
  }
  if (method == "GetServerInformation") {
    return g_variant_new("(ssss)", "fake", "mivra-tests", "1", "1.2");
  }
  if (method == "Notify") {
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* hints = nullptr;
    // Null destinations skip the fields that are not kept; the &s strings borrow from parameters
    // and are copied into the struct, while @a{sv} returns a new reference to hints, released
    // below.
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, nullptr, nullptr, &summary,
                  &body, nullptr, &hints, nullptr);
    ShownNotification shown{app_name ? app_name : "", summary ? summary : "", body ? body : ""};
    const gchar* sound_name = nullptr;
    // sound_named records whether the key exists at all; sound_name is filled only when it does.
    shown.sound_named = g_variant_lookup(hints, "sound-name", "&s", &sound_name);
    if (sound_name) shown.sound_name = sound_name;
    gboolean suppress = FALSE;
    shown.sound_suppressed = g_variant_lookup(hints, "suppress-sound", "b", &suppress) && suppress;
    g_variant_unref(hints);
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(shown));
    // The id is the count after this push: the first Notify gets 1, the second 2.
    return g_variant_new("(u)", static_cast<guint32>(shown_.size()));
  }
  // Any other method gets a null result, which goes out as an empty reply.
  return nullptr;
}

}  // namespace test_support
