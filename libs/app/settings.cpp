#include "app/settings.hpp"

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "base/json.hpp"
#include "base/json_value.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/fs.hpp"

namespace velmarix::app {
namespace {

// Every key read as any JSON value, so that duplicates, a byte-order mark and
// trailing bytes are refused by the strict reader while the fields are judged
// one by one.
struct RawSettings {
  nlohmann::json consent_asked_accounts;
  nlohmann::json share_play_data;
  nlohmann::json first_opened;
  nlohmann::json library_dir;
  nlohmann::json last_user;

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("Settings",
                        json::field("consent_asked_accounts", &RawSettings::consent_asked_accounts, json::defaulted),
                        json::field("share_play_data", &RawSettings::share_play_data, json::defaulted),
                        json::field("first_opened", &RawSettings::first_opened, json::defaulted),
                        json::field("library_dir", &RawSettings::library_dir, json::defaulted),
                        json::field("last_user", &RawSettings::last_user, json::defaulted));
  }
};

struct RawLastUser {
  std::string id;
  std::string display_name;
  std::vector<std::string> roles;
  bool has_studio = false;

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("LastUser", json::field("id", &RawLastUser::id),
                        json::field("display_name", &RawLastUser::display_name, json::defaulted),
                        json::field("roles", &RawLastUser::roles, json::defaulted),
                        json::field("has_studio", &RawLastUser::has_studio, json::defaulted));
  }
};

std::optional<std::vector<std::string>> string_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Settings load_settings(const std::filesystem::path& state_dir) {
  Settings settings;
  std::filesystem::path path = state_dir / "settings.json";
  auto text = platform::read_small_file(path);
  if (!text || !*text) {
    if (!text) (void)platform::rename_replace(path, state_dir / kUnreadableSettingsName);
    return settings;
  }
  auto raw = base::json::read<RawSettings>(**text);
  if (!raw) {
    (void)platform::rename_replace(path, state_dir / kUnreadableSettingsName);
    return settings;
  }
  if (auto list = string_list(raw->consent_asked_accounts)) {
    // Each account once, even when the file was edited by hand.
    for (auto& id : *list) {
      if (std::find(settings.consent_asked_accounts.begin(), settings.consent_asked_accounts.end(), id) ==
          settings.consent_asked_accounts.end()) {
        settings.consent_asked_accounts.push_back(std::move(id));
      }
    }
  }
  if (raw->share_play_data.is_boolean()) settings.share_play_data = raw->share_play_data.get<bool>();
  if (raw->first_opened.is_boolean()) settings.first_opened = raw->first_opened.get<bool>();
  if (raw->library_dir.is_string()) settings.library_dir = std::filesystem::path(raw->library_dir.get<std::string>());
  if (raw->last_user.is_object()) {
    if (auto user = base::json::read<RawLastUser>(raw->last_user.dump())) {
      settings.last_user = LastUser{std::move(user->id), std::move(user->display_name), std::move(user->roles),
                                    user->has_studio};
    }
  }
  return settings;
}

content::Result<std::string> settings_text(const Settings& settings) {
  nlohmann::ordered_json doc;
  doc["consent_asked_accounts"] = settings.consent_asked_accounts;
  doc["share_play_data"] = settings.share_play_data;
  doc["first_opened"] = settings.first_opened;
  if (settings.library_dir) {
    doc["library_dir"] = settings.library_dir->native();
  } else {
    doc["library_dir"] = nullptr;
  }
  if (settings.last_user) {
    nlohmann::ordered_json user;
    user["id"] = settings.last_user->id;
    user["display_name"] = settings.last_user->display_name;
    user["roles"] = settings.last_user->roles;
    user["has_studio"] = settings.last_user->has_studio;
    doc["last_user"] = std::move(user);
  } else {
    doc["last_user"] = nullptr;
  }
  try {
    // The strict error handler refuses bytes that are not UTF-8 (a library
    // folder whose name is not Unicode) instead of writing a damaged file.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(content::DepotError::Other{std::string("settings cannot be written as text: ") + e.what()});
  }
}

content::Status save_settings(const std::filesystem::path& state_dir, const Settings& settings) {
  auto text = settings_text(settings);
  if (!text) return std::unexpected(text.error());
  return content::write_file_atomic(state_dir / "settings.json", *text);
}

}  // namespace velmarix::app
