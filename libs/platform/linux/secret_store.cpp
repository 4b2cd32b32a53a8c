#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <string>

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

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

// Connects to the Secret Service, or says why it cannot. libsecret keeps the
// connection for later calls.
std::expected<void, SecretStoreError> reach_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::unexpected(SecretStoreError{true, take_message(error)});
  g_object_unref(service);
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> read_secret(std::string_view service,
                                                                        std::string_view user) {
  if (auto ok = reach_service(); !ok) return std::unexpected(ok.error());
  std::string s(service), u(user);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
  if (error) return std::unexpected(SecretStoreError{false, take_message(error)});
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string text(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::unexpected(SecretStoreError{false, "Password data is not valid UTF-8"});
  }
  return std::optional{std::move(text)};
}

std::expected<void, SecretStoreError> write_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret) {
  if (auto ok = reach_service(); !ok) return std::unexpected(ok.error());
  std::string s(service), u(user), text(secret);
  std::string label = u + "." + s;
  GError* error = nullptr;
  // An item with the same attributes is replaced, not duplicated.
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                               nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
  if (!stored) return std::unexpected(SecretStoreError{false, take_message(error)});
  return {};
}

std::expected<void, SecretStoreError> delete_secret(std::string_view service, std::string_view user) {
  if (auto ok = reach_service(); !ok) return std::unexpected(ok.error());
  std::string s(service), u(user);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
  if (error) return std::unexpected(SecretStoreError{false, take_message(error)});
  return {};
}

}  // namespace velmarix::platform
