#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace velmarix::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.velmarix.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

constexpr const char* kLockedText = "the keyring is locked";

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

SecretStoreError failure(GError* error) { return SecretStoreError{false, false, take_message(error)}; }
SecretStoreError locked() { return SecretStoreError{false, true, kLockedText}; }

// Owns one GObject reference.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
};

// A list of GObjects, each holding a reference, and the list itself.
struct ObjectList {
  GList* list = nullptr;
  ObjectList() = default;
  explicit ObjectList(GList* l) : list(l) {}
  ~ObjectList() { g_list_free_full(list, g_object_unref); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  ObjectList(ObjectList&& o) noexcept : list(std::exchange(o.list, nullptr)) {}
};

// ---- The announcements of the Secret Service.

std::atomic<std::uint64_t> changes{0};

bool is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// A collection's lock changed: PropertiesChanged naming "Locked" (GNOME
// Keyring), or the service's CollectionChanged, the only sign some services
// give (and one GNOME Keyring gives as well; a second count costs a read).
bool announces_lock_change(GDBusMessage* message) {
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (is(interface, "org.freedesktop.Secret.Service") && is(member, "CollectionChanged")) return true;
  if (!is(interface, "org.freedesktop.DBus.Properties") || !is(member, "PropertiesChanged")) return false;
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  const char* changed_interface = nullptr;
  GVariant* changed = nullptr;
  const char** invalidated = nullptr;
  g_variant_get(body, "(&s@a{sv}^a&s)", &changed_interface, &changed, &invalidated);
  bool lock = false;
  if (is(changed_interface, "org.freedesktop.Secret.Collection")) {
    GVariant* value = g_variant_lookup_value(changed, "Locked", nullptr);
    lock = value != nullptr;
    if (value) g_variant_unref(value);
    for (const char** name = invalidated; !lock && name && *name; ++name) lock = is(*name, "Locked");
  }
  g_variant_unref(changed);
  g_free(invalidated);
  return lock;
}

// Runs on the bus connection's own thread for every message it receives:
// only counts, never blocks, and passes every message on.
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
      announces_lock_change(message)) {
    changes.fetch_add(1);
  }
  return message;
}

// The bus routes the two signals to a connection only once it asked for
// them. A filter instead of a subscription: a subscription delivers through
// a main loop, which a thread of this process may not run. Without the
// announcements a locked entry is still read again later, only not at once.
void watch_lock_changes(SecretService* service) {
  static std::once_flag once;
  std::call_once(once, [service] {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    if (!bus) return;
    g_dbus_connection_add_filter(bus, on_message, nullptr, nullptr);
    for (const char* rule : {
             "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.DBus.Properties',"
             "member='PropertiesChanged',arg0='org.freedesktop.Secret.Collection'",
             "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Service',"
             "member='CollectionChanged'",
         }) {
      GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule),
                                                     nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (answer) g_variant_unref(answer);
    }
  });
}

// Connects to the Secret Service, or says why it cannot. libsecret keeps the
// connection for later calls.
std::expected<Ref<SecretService>, SecretStoreError> reach_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::unexpected(SecretStoreError{true, false, take_message(error)});
  watch_lock_changes(service);
  return Ref<SecretService>(service);
}

// The items of the entry; with `all` false at most one, an unlocked one
// first. Nothing is unlocked here.
std::expected<ObjectList, SecretStoreError> find_items(SecretService* service, std::string_view service_name,
                                                       std::string_view user, SecretSearchFlags flags) {
  std::string s(service_name), u(user);
  GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "user", u.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return std::unexpected(failure(error));
  }
  return ObjectList(items);
}

// Asks the user to unlock `objects` (items or collections): true when all of
// them were unlocked. The objects' own Locked property is not looked at
// afterwards: it follows the service only in the main loop they were made in.
std::expected<bool, SecretStoreError> unlock(SecretService* service, GList* objects) {
  GError* error = nullptr;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  g_list_free_full(unlocked, g_object_unref);
  if (error) return std::unexpected(failure(error));
  return count >= 0 && static_cast<guint>(count) == g_list_length(objects);
}

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> read_secret(std::string_view service, std::string_view user,
                                                                        UnlockPrompt prompt) {
  auto reached = reach_service();
  if (!reached) return std::unexpected(reached.error());
  int flags = SECRET_SEARCH_LOAD_SECRETS;
  if (prompt == UnlockPrompt::allowed) flags |= SECRET_SEARCH_UNLOCK;
  auto items = find_items(reached->p, service, user, static_cast<SecretSearchFlags>(flags));
  if (!items) return std::unexpected(items.error());
  if (!items->list) return std::optional<std::string>{};
  auto* item = SECRET_ITEM(items->list->data);
  if (secret_item_get_locked(item)) return std::unexpected(locked());
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return std::unexpected(SecretStoreError{false, false, "the keyring gave no secret for the entry"});
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string text(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::unexpected(SecretStoreError{false, false, "Password data is not valid UTF-8"});
  }
  return std::optional{std::move(text)};
}

std::expected<void, SecretStoreError> write_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret, UnlockPrompt prompt) {
  auto reached = reach_service();
  if (!reached) return std::unexpected(reached.error());
  GError* error = nullptr;
  Ref<SecretCollection> collection(
      secret_collection_for_alias_sync(reached->p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) return std::unexpected(failure(error));
  // Without a default keyring the store makes one, which asks the user for
  // its password: a question as much as an unlock is.
  if (!collection.p && prompt == UnlockPrompt::never) {
    return std::unexpected(SecretStoreError{false, true, "the desktop keyring has no default collection"});
  }
  if (collection.p && secret_collection_get_locked(collection.p)) {
    if (prompt == UnlockPrompt::never) return std::unexpected(locked());
    GList objects{collection.p, nullptr, nullptr};
    auto opened = unlock(reached->p, &objects);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected(locked());
  }
  std::string s(service), u(user), text(secret);
  std::string label = u + "." + s;
  // An item with the same attributes is replaced, not duplicated.
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                               nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
  if (!stored) {
    SecretStoreError failed = failure(error);
    // With no default keyring the store had to make one, asking the user:
    // still none means the question was dismissed, a keyring not opened,
    // whatever path the Secret Service's error names.
    if (!collection.p && !failed.unavailable) {
      Ref<SecretCollection> made(secret_collection_for_alias_sync(reached->p, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, nullptr));
      if (!made.p) failed = locked();
    }
    return std::unexpected(std::move(failed));
  }
  return {};
}

std::expected<void, SecretStoreError> delete_secret(std::string_view service, std::string_view user,
                                                    UnlockPrompt prompt) {
  auto reached = reach_service();
  if (!reached) return std::unexpected(reached.error());
  auto items = find_items(reached->p, service, user, SECRET_SEARCH_ALL);
  if (!items) return std::unexpected(items.error());
  // A locked item cannot be deleted; libsecret's own clear passes over it
  // and answers success, which would leave the tokens behind unseen.
  std::vector<gpointer> shut;
  for (GList* i = items->list; i; i = i->next) {
    if (secret_item_get_locked(SECRET_ITEM(i->data))) shut.push_back(i->data);
  }
  if (!shut.empty()) {
    if (prompt == UnlockPrompt::never) return std::unexpected(locked());
    GList* objects = nullptr;
    for (gpointer item : shut) objects = g_list_prepend(objects, item);
    auto opened = unlock(reached->p, objects);
    g_list_free(objects);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected(locked());
  }
  for (GList* i = items->list; i; i = i->next) {
    GError* error = nullptr;
    if (secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &error)) continue;
    // Another process of the user deleted the entry first (two sign-outs
    // at once): what was to go is gone.
    auto left = find_items(reached->p, service, user, SECRET_SEARCH_ALL);
    if (left && !left->list) {
      g_clear_error(&error);
      return {};
    }
    return std::unexpected(failure(error));
  }
  return {};
}

std::uint64_t secret_store_changes() { return changes.load(); }

}  // namespace velmarix::platform
