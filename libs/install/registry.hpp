#pragma once
// The registry of installed games (installs.json in the state folder) and the
// default game folders. The registry only lists folders; what a folder really
// holds is recorded in its own .velmarix records.
//
// Nothing here takes a lock and the file is not locked on disk: each change
// reads the whole file, edits the list in memory and writes the whole file
// back, so a caller that may change the registry from two threads at once has
// to serialize those calls. Readers always see a whole file (old or new),
// because every save goes through write_file_atomic.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::install {

// One registered game on one channel. (game_id, channel) is its identity,
// compared byte for byte.
struct InstallEntry {
  std::string game_id;
  std::string slug;
  std::string channel;
  std::string title;  // absent in the file reads as empty
  std::filesystem::path dir;

  bool operator==(const InstallEntry&) const = default;
};

// The content of installs.json: the registered games in the order they were added.
struct RegistryFile {
  std::vector<InstallEntry> installs;

  bool operator==(const RegistryFile&) const = default;
};

// Reads installs.json. A missing file is an empty registry. A file that does
// not parse is also read as empty, but is first moved aside to
// "installs.json.damaged" (or ".damaged.2" ... ".damaged.99", never over an
// earlier copy) so that the next save cannot destroy the only record of the
// player's games; when it cannot be moved aside the load fails with Io
// instead. Any other read failure is Io {path}.
content::Result<RegistryFile> load_registry(const std::filesystem::path& path);

// Writes the registry in full, indented by two spaces, through
// write_file_atomic. A folder path that is not valid UTF-8 cannot be stored:
// Io {that folder, illegal byte sequence}, and the file on disk is unchanged.
content::Status save_registry(const std::filesystem::path& path, RegistryFile registry);

// Loads, drops every entry of the same (game_id, channel), appends `entry`
// and saves. A load error is returned before anything is written.
content::Status upsert_install_entry(const std::filesystem::path& path, InstallEntry entry);

// Removes in place every entry whose game_id and channel both equal the given
// ones; the others keep their order.
void remove_install_entries(std::vector<InstallEntry>& installs, std::string_view game_id, std::string_view channel);

// The folder a game goes to by default: VELMARIX_GAMES_DIR/<name> when that is
// set and not empty, else <user folder>/VelmarixGames/<name>, where the user
// folder is the first of USERPROFILE and HOME that is set to an absolute path
// (an empty or relative value is passed over, so the result is never a
// relative folder). <name> is the slug on "stable" and "<slug>-<channel>" on
// "beta" and "demo". Errors are Other: "invalid game slug `{}`", "unknown
// channel `{}`", "no user folder on this system". Reads the environment at
// every call and creates nothing.
content::Result<std::filesystem::path> default_game_folder(std::string_view slug, std::string_view channel);

}  // namespace velmarix::install
