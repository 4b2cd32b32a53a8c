#pragma once
// Settings: the per-installation facts and preferences kept in settings.json
// in the state folder: which accounts have answered the consent question,
// the current answer, whether the client has started before, the library
// folder, and the last signed-in user. Plain values; the Client holds the
// live copy under its `settings` mutex and every writer saves while holding
// it, so each file written is one consistent state.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "content/error.hpp"

namespace velmarix::app {

// The user last seen signed in, shown while the service cannot be reached.
struct LastUser {
  std::string id;
  std::string display_name;  // empty when the service gave none
  std::vector<std::string> roles;
  bool has_studio = false;
  bool operator==(const LastUser&) const = default;

  // As settings.json keeps it and as the `session` command answers it; only
  // the id is required when it is read back.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("LastUser", json::field("id", &LastUser::id),
                        json::field("display_name", &LastUser::display_name, json::defaulted),
                        json::field("roles", &LastUser::roles, json::defaulted),
                        json::field("has_studio", &LastUser::has_studio, json::defaulted));
  }
};

struct Settings {
  std::vector<std::string> consent_asked_accounts;  // each id once, in the order added
  bool share_play_data = false;
  bool first_opened = false;
  std::optional<std::filesystem::path> library_dir;
  std::optional<LastUser> last_user;
  bool operator==(const Settings&) const = default;
};

// The first name a settings.json that cannot be read at all is set aside to,
// beside it (then ".damaged.2" ... ".damaged.99", platform/set_aside.hpp), so
// that its answers are not lost when the defaults are written.
inline constexpr const char* kDamagedSettingsName = "settings.json.damaged";

// Reads settings.json of the state folder. Never fails: a missing file gives
// the defaults; a file that is not one JSON object (or names a key twice) is
// set aside to kDamagedSettingsName and gives the defaults; a field of
// the wrong type takes its default while every other field is kept, so a
// bad value never costs the library folder or the consent answers.
Settings load_settings(const std::filesystem::path& state_dir);

// The file's text: two-space indentation, keys in declaration order, no
// final newline. Fails when a text (the library folder's path) is not valid
// Unicode.
content::Result<std::string> settings_text(const Settings& settings);

// Writes settings.json atomically. Callers that act for the user report a
// failure; start-up drops it.
content::Status save_settings(const std::filesystem::path& state_dir, const Settings& settings);

}  // namespace velmarix::app
