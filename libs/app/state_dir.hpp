#pragma once
// The per-user state folder that holds every file the client keeps for a user
// (settings, telemetry queue, play sessions, installed games, download jobs),
// its environment marker, and the install id that identifies this
// installation to the service.
//
// All of this runs once, first thing at start-up, on the thread that sets the
// client up, before anything else touches the folder; nothing here locks.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/error.hpp"
#include "platform/environment.hpp"

namespace velmarix::app {

// The name of the service environment this client was built for:
// "production" in a release build, "local" in a development build.
std::string_view client_environment();

// base/Velmarix/state, with "-local" after "state" outside production.
std::filesystem::path state_folder_name(const std::filesystem::path& base, std::string_view environment);

// Where the state folder is, after setting aside a folder that belongs to a
// client of another environment and claiming it for this one.
content::Result<std::filesystem::path> state_dir();
content::Result<std::filesystem::path> state_dir(const platform::EnvironmentLookup& env, std::string_view environment);

// Who named the folder: the client's default place, or the user through
// VELMARIX_STATE_DIR. A folder the user named is never moved aside unless a
// Velmarix client of another environment marked it.
enum class StateFolderOrigin { Default, UserChosen };

// Moves a folder of another environment aside to a sibling
// "{name}.{other}.bak" (then ".bak.2" to ".bak.99") and claims the folder for
// `environment`. Returns the set-aside copy when one was made.
content::Result<std::optional<std::filesystem::path>> set_aside_foreign_state(
    const std::filesystem::path& folder, std::string_view environment,
    StateFolderOrigin origin = StateFolderOrigin::Default);

// The install id kept in folder/install_id, made (a random version-4 UUID) and
// written when missing or damaged.
content::Result<std::string> load_install_id(const std::filesystem::path& folder);

}  // namespace velmarix::app
