#include "platform/secret_store.hpp"

#include "platform/mutex.hpp"

// The item paths the service answers a search with, and the calls on a path,
// are the service's own word on whether an item exists and is locked;
// libsecret's item objects answer from what they loaded when made, which an
// item another process deletes meanwhile no longer backs.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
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

// ---- The announcements of the Secret Service.

std::atomic<std::uint64_t> changes{0};

// Wakes those that wait for the count to move (await_secret_store_change).
platform::Mutex change_mutex;
platform::CondVar changed;

void count_change() {
  {
    platform::MutexLock lock(change_mutex);
    changes.fetch_add(1);
  }
  changed.notify_all();
}

bool is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// A collection's lock changed: PropertiesChanged naming "Locked" (GNOME
// Keyring), or the service's CollectionChanged, the only sign some services
// give (and one GNOME Keyring gives as well; a second count costs a read).
// Or an entry appeared or changed (another process of the user signed in):
// an entry found missing or locked a moment ago is worth reading again.
bool announces_lock_change(GDBusMessage* message) {
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (is(interface, "org.freedesktop.Secret.Service") && is(member, "CollectionChanged")) return true;
  if (is(interface, "org.freedesktop.Secret.Collection") && (is(member, "ItemCreated") || is(member, "ItemChanged"))) {
    return true;
  }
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
// only counts and wakes, never waits for more than the count's own lock,
// and passes every message on.
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
      announces_lock_change(message)) {
    count_change();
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
             "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Collection',"
             "member='ItemCreated'",
             "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Collection',"
             "member='ItemChanged'",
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

// Owns the path lists a search answers.
struct Paths {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  Paths() = default;
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;
  ~Paths() {
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
  bool none() const { return (!unlocked || !*unlocked) && (!locked || !*locked); }
};

// The paths of the entry's items, unlocked and locked apart, as the service
// sees them now. Nothing is unlocked here.
std::expected<std::unique_ptr<Paths>, SecretStoreError> find_paths(SecretService* service,
                                                                   std::string_view service_name,
                                                                   std::string_view user) {
  std::string s(service_name), u(user);
  GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "user", u.c_str(), nullptr);
  GError* error = nullptr;
  auto paths = std::make_unique<Paths>();
  const gboolean found = secret_service_search_for_dbus_paths_sync(service, schema(), attributes, nullptr,
                                                                   &paths->unlocked, &paths->locked, &error);
  g_hash_table_unref(attributes);
  if (!found || error) return std::unexpected(failure(error));
  return paths;
}

// Asks the user to unlock `objects` (items or collections): true when all of
// them were unlocked. The objects' own Locked property is not looked at
// afterwards: it follows the service only in the main loop they were made in.
// (libsecret's unlock by object paths leaves its prompt behind on every
// question; the unlock by objects does not.)
std::expected<bool, SecretStoreError> unlock(SecretService* service, GList* objects) {
  GError* error = nullptr;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  g_list_free_full(unlocked, g_object_unref);
  if (error) return std::unexpected(failure(error));
  return count >= 0 && static_cast<guint>(count) == g_list_length(objects);
}

// Asks the user to unlock the items at `paths`: true when all of them that
// still exist were unlocked. An item deleted meanwhile is passed over: the
// caller's next look finds it gone.
std::expected<bool, SecretStoreError> unlock_paths(SecretService* service, gchar** paths) {
  GList* items = nullptr;
  for (gchar** path = paths; path && *path; ++path) {
    GError* error = nullptr;
    SecretItem* item = secret_item_new_for_dbus_path_sync(service, *path, SECRET_ITEM_NONE, nullptr, &error);
    g_clear_error(&error);
    if (item) items = g_list_prepend(items, item);
  }
  if (!items) return true;
  auto opened = unlock(service, items);
  g_list_free_full(items, g_object_unref);
  return opened;
}

// Whether the Secret Service refused a call for a locked collection or item.
bool refused_as_locked(const GError* error) {
  if (!error) return false;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return true;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool locked = is(remote, "org.freedesktop.Secret.Error.IsLocked");
  g_free(remote);
  return locked;
}

// Stores the secret in the default collection by the service's CreateItem
// alone, which a locked collection refuses. libsecret's own store looks at
// the collection and, finding it locked, unlocks it with the dialog: a
// collection that locked after the caller's look would put it before the
// user unasked.
std::expected<void, SecretStoreError> store_without_asking(SecretService* service, const std::string& service_name,
                                                           const std::string& user, const std::string& text) {
  GError* error = nullptr;
  gchar* collection = secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, &error);
  if (error) {
    g_free(collection);
    return std::unexpected(failure(error));
  }
  // Making one asks the user for its password.
  if (!collection)
    return std::unexpected(SecretStoreError{false, true, "the desktop keyring has no default collection"});
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  // As libsecret's store writes them: the schema's name is what a search
  // by the schema matches too.
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
  g_variant_builder_add(&attributes, "{ss}", "service", service_name.c_str());
  g_variant_builder_add(&attributes, "{ss}", "user", user.c_str());
  GHashTable* properties =
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  const std::string label = user + "." + service_name;
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  // An item with the same attributes is replaced, not duplicated.
  gchar* item = secret_service_create_item_dbus_path_sync(service, collection, properties, value,
                                                          SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(properties);
  g_free(collection);
  if (!item) {
    if (refused_as_locked(error)) {
      g_clear_error(&error);
      return std::unexpected(locked());
    }
    return std::unexpected(failure(error));
  }
  g_free(item);
  return {};
}

// Another process of the user may delete or replace the entry between a
// search and the call on what it found (two sign-outs at once, a sign-in
// beside a sign-out): such a call fails, and the entry is looked for again,
// a few times at most, so that a deleted entry counts as none rather than as
// a failure.
constexpr int kLooks = 4;

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> read_secret(std::string_view service, std::string_view user,
                                                                        UnlockPrompt prompt) {
  auto reached = reach_service();
  if (!reached) return std::unexpected(reached.error());
  bool asked = false;
  SecretStoreError last{false, false, "the keyring gave no secret for the entry"};
  for (int look = 0; look < kLooks; ++look) {
    auto paths = find_paths(reached->p, service, user);
    if (!paths) return std::unexpected(paths.error());
    if ((*paths)->none()) return std::optional<std::string>{};
    if (!(*paths)->unlocked || !*(*paths)->unlocked) {
      // Asked once a call: an unlocked item another process replaced at once
      // is read on the next look without a second question.
      if (prompt == UnlockPrompt::never || asked) return std::unexpected(locked());
      asked = true;
      auto opened = unlock_paths(reached->p, (*paths)->locked);
      if (!opened) return std::unexpected(opened.error());
      if (!*opened) return std::unexpected(locked());
      continue;
    }
    GError* error = nullptr;
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(reached->p, *(*paths)->unlocked, nullptr, &error);
    if (!value) {
      if (error) last = failure(error);
      continue;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string text(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return std::unexpected(SecretStoreError{false, false, "Password data is not valid UTF-8"});
    }
    return std::optional{std::move(text)};
  }
  return std::unexpected(last);
}

std::expected<void, SecretStoreError> write_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret, UnlockPrompt prompt) {
  auto reached = reach_service();
  if (!reached) return std::unexpected(reached.error());
  std::string s(service), u(user), text(secret);
  if (prompt == UnlockPrompt::never) return store_without_asking(reached->p, s, u, text);
  GError* error = nullptr;
  Ref<SecretCollection> collection(
      secret_collection_for_alias_sync(reached->p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) return std::unexpected(failure(error));
  if (collection.p && secret_collection_get_locked(collection.p)) {
    GList objects{collection.p, nullptr, nullptr};
    auto opened = unlock(reached->p, &objects);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected(locked());
  }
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
  bool asked = false;
  // After the first look only the items whose delete failed are this call's
  // to delete: an item saved since (a sign-in elsewhere) is not.
  std::optional<std::set<std::string>> failed;
  auto ours = [&failed](const gchar* path) { return !failed || failed->contains(path); };
  SecretStoreError last{false, false, "the keyring kept the entry"};
  for (int look = 0; look < kLooks; ++look) {
    auto paths = find_paths(reached->p, service, user);
    if (!paths) return std::unexpected(paths.error());
    std::vector<gchar*> shut, open;
    for (gchar** path = (*paths)->locked; path && *path; ++path) {
      if (ours(*path)) shut.push_back(*path);
    }
    for (gchar** path = (*paths)->unlocked; path && *path; ++path) {
      if (ours(*path)) open.push_back(*path);
    }
    if (shut.empty() && open.empty()) return {};
    // A locked item cannot be deleted; libsecret's own clear passes over it
    // and answers success, which would leave the tokens behind unseen.
    if (!shut.empty()) {
      if (prompt == UnlockPrompt::never || asked) return std::unexpected(locked());
      asked = true;
      shut.push_back(nullptr);
      auto opened = unlock_paths(reached->p, shut.data());
      if (!opened) return std::unexpected(opened.error());
      if (!*opened) return std::unexpected(locked());
      continue;
    }
    // Deleted by another process meanwhile, or not: the next look tells.
    failed.emplace();
    for (gchar* path : open) {
      GError* error = nullptr;
      if (secret_service_delete_item_dbus_path_sync(reached->p, path, nullptr, &error)) continue;
      last = failure(error);
      failed->insert(path);
    }
    if (failed->empty()) return {};
  }
  return std::unexpected(last);
}

std::uint64_t secret_store_changes() { return changes.load(); }

std::uint64_t await_secret_store_change(std::uint64_t seen, std::chrono::milliseconds limit) {
  platform::MutexLock lock(change_mutex);
  (void)changed.wait_for(change_mutex, limit, [seen] { return changes.load() != seen; });
  return changes.load();
}

}  // namespace velmarix::platform
