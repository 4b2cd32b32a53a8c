#include "app/settings.hpp"

#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "base/json.hpp"
#include "base/json_value.hpp"
#include "base/unicode.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/set_aside.hpp"

namespace velmarix::app {
namespace {

// The file's keys, declared once. It is written with its typed values
// (Raw = false); it is read with every key as any JSON value (Raw = true), so
// that duplicates, a byte-order mark and trailing bytes are refused by the
// strict reader while the fields are judged one by one.
template <bool Raw>
struct SettingsFile {
  template <class T>
  using Value = std::conditional_t<Raw, nlohmann::json, T>;

  Value<std::vector<std::string>> consent_asked_accounts{};
  Value<bool> share_play_data{};
  Value<bool> first_opened{};
  Value<std::optional<std::string>> library_dir{};
  Value<std::optional<LastUser>> last_user{};

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("Settings",
                        json::field("consent_asked_accounts", &SettingsFile::consent_asked_accounts, json::defaulted),
                        json::field("share_play_data", &SettingsFile::share_play_data, json::defaulted),
                        json::field("first_opened", &SettingsFile::first_opened, json::defaulted),
                        json::field("library_dir", &SettingsFile::library_dir, json::defaulted),
                        json::field("last_user", &SettingsFile::last_user, json::defaulted));
  }
};
using RawSettings = SettingsFile<true>;
using WrittenSettings = SettingsFile<false>;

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
    if (!text) (void)platform::set_aside(path, state_dir / kDamagedSettingsName);
    return settings;
  }
  auto raw = base::json::read<RawSettings>(**text);
  if (!raw) {
    (void)platform::set_aside(path, state_dir / kDamagedSettingsName);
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
    if (auto user = base::json::read<LastUser>(raw->last_user.dump())) settings.last_user = std::move(*user);
  }
  return settings;
}

content::Result<std::string> settings_text(const Settings& settings) {
  WrittenSettings file{settings.consent_asked_accounts, settings.share_play_data, settings.first_opened, std::nullopt,
                       settings.last_user};
  if (settings.library_dir) {
    // A library folder whose name is not Unicode is refused instead of being
    // written as a damaged file (the writer would replace its bytes).
    if (!base::is_valid_utf8(settings.library_dir->native())) {
      return std::unexpected(
          content::DepotError::Other{"settings cannot be written as text: the library folder's "
                                     "path is not valid UTF-8"});
    }
    file.library_dir = settings.library_dir->native();
  }
  return base::json::write_indented(file);
}

content::Status save_settings(const std::filesystem::path& state_dir, const Settings& settings) {
  auto text = settings_text(settings);
  if (!text) return std::unexpected(text.error());
  return content::write_file_atomic(state_dir / "settings.json", *text);
}

}  // namespace velmarix::app
