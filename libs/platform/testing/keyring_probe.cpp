#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "platform/testing/keyring_probe.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velmarix::platform::testing {

// What the monitor has read: the unlock requests and the probe's own pings.
struct ProbeCounts {
  std::atomic<int> unlocks{0};
  std::atomic<int> marks{0};
};

namespace {

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
// The path of the probe's own pings of the keyring, which mark how far the
// monitor has read.
constexpr const char* kMark = "/org/velmarix/probe/mark";

bool is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Every method call a monitor receives is another connection's: it is
// counted and dropped, since answering it (GDBus's "no such method") would
// make the bus close the monitor.
GDBusMessage* count_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  auto* counts = static_cast<ProbeCounts*>(data);
  if (is(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Service") &&
      is(g_dbus_message_get_member(message), "Unlock")) {
    counts->unlocks.fetch_add(1);
  } else if (is(g_dbus_message_get_path(message), kMark)) {
    counts->marks.fetch_add(1);
  }
  g_object_unref(message);
  return nullptr;
}

}  // namespace

struct KeyringProbe::Bus {
  // A connection of its own that only watches (a bus monitor), and the
  // service as the code under test reaches it, for locking and unlocking.
  GDBusConnection* monitor = nullptr;
  SecretService* service = nullptr;
  ProbeCounts counts;
  std::atomic<int> marks_sent{0};

  ~Bus() {
    if (monitor) {
      g_dbus_connection_close_sync(monitor, nullptr, nullptr);
      g_object_unref(monitor);
    }
    if (service) g_object_unref(service);
  }
};

std::unique_ptr<KeyringProbe> KeyringProbe::start() {
  if (!std::getenv("VELMARIX_KEYRING_TEST")) return nullptr;
  auto bus = std::make_unique<Bus>();
  bus->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus->service || !address) {
    g_free(address);
    return nullptr;
  }
  bus->monitor = g_dbus_connection_new_for_address_sync(address,
                                                        static_cast<GDBusConnectionFlags>(
                                                            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                        nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus->monitor) return nullptr;
  g_dbus_connection_add_filter(bus->monitor, count_calls, &bus->counts, nullptr);
  const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
                          "type='method_call',interface='org.freedesktop.DBus.Peer',member='Ping',"
                          "path='/org/velmarix/probe/mark'",
                          nullptr};
  GVariant* became = g_dbus_connection_call_sync(bus->monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                 g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 -1, nullptr, nullptr);
  if (!became) return nullptr;
  g_variant_unref(became);
  return std::unique_ptr<KeyringProbe>(new KeyringProbe(std::move(bus)));
}

KeyringProbe::KeyringProbe(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
KeyringProbe::~KeyringProbe() = default;

bool KeyringProbe::lock() {
  SecretCollection* login =
      secret_collection_new_for_dbus_path_sync(bus_->service, kLogin, SECRET_COLLECTION_NONE, nullptr, nullptr);
  if (!login) return false;
  GList objects{login, nullptr, nullptr};
  const gint locked = secret_service_lock_sync(bus_->service, &objects, nullptr, nullptr, nullptr);
  g_object_unref(login);
  return locked == 1;
}

// GNOME Keyring's own interface for unlocking with the password, which its
// tools use instead of the dialog.
bool KeyringProbe::unlock() {
  const char* password = std::getenv("VELMARIX_KEYRING_PASSWORD");
  if (!password) return false;
  SecretValue* value = secret_value_new(password, -1, "text/plain");
  GVariant* secret = secret_service_encode_dbus_secret(bus_->service, value);
  secret_value_unref(value);
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(bus_->service));
  GVariant* answer =
      g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                  "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!answer) return false;
  g_variant_unref(answer);
  return true;
}

int KeyringProbe::unlock_requests() const {
  // The monitor reads on a thread of its own, as late as a loaded machine
  // lets it. A ping of the keyring sent now reaches it after every request
  // sent before: the bus passes messages on in the order it took them, and
  // each call of the code under test had its answer, so the bus had taken
  // it. Once the monitor has read the ping, it has counted them all.
  // A count that merely stood still for a while is not enough: a loaded
  // machine lets the monitor read later than that.
  const int mark = bus_->marks_sent.fetch_add(1) + 1;
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(bus_->service));
  GVariant* answer =
      g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", kMark, "org.freedesktop.DBus.Peer", "Ping",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
  // Bounded, so that a ping the bus never passes on cannot hang the suite.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (bus_->counts.marks.load() < mark && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A request sent after its call had answered is looked for a while more.
  int seen = bus_->counts.unlocks.load();
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int now = bus_->counts.unlocks.load();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  return seen;
}

}  // namespace velmarix::platform::testing
