#pragma once
// Ending the life of an install folder's content.
//
// remove_installation uninstalls a game: it deletes every file of the
// installed build and of an unfinished install that is the build's by
// content, keeps the mutable files the player changed and whatever else
// stands at a build path, removes the .velmarix bookkeeping and, when the
// folder cannot go, leaves .velmarix/kept.json so that a later install of the
// same game accepts the folder.
//
// abandon_install discards an unfinished install the player cancelled: with a
// build installed it drops only the staging folder and pending.json, without
// one it uninstalls.
//
// Both run on the calling thread and take no lock; one job per folder at a
// time. Nothing here ever descends into a link: a .velmarix or staging folder
// that is a link loses only the link.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::install {

struct UninstallReport {
  // Manifest paths of files left in place because they are not the build's
  // as an install put them there: mutable files changed since they were
  // installed (or never recorded), and files of another content; and the
  // path of each build folder the player replaced by a link, which stays
  // with what it points at.
  std::vector<std::string> kept;
  // Files deleted.
  std::uint64_t removed = 0;
  // The game folder still exists after the call.
  bool folder_left = false;

  bool operator==(const UninstallReport&) const = default;
};

// NotInstalled when the folder has neither installed.json nor pending.json.
// An installed manifest that does not parse stops the call before anything is
// deleted; a pending record that cannot be read, or whose manifest does not
// parse, is ignored. A file that cannot be
// deleted stops the call with Io {that file}: what was deleted stays deleted
// and the records stay in place for a retry.
content::Result<UninstallReport> remove_installation(const std::filesystem::path& dir);

// Whether the folder's installed record is there but unusable: installed.json
// cannot be read (a folder in its place, no access) or does not parse, or the
// manifest in it does not. Waiting for such a record to read again would keep
// the game needing repair for ever.
bool installed_record_damaged(const std::filesystem::path& dir);

// Whether pending.json is there but cannot be read or does not parse.
bool pending_record_damaged(const std::filesystem::path& dir);

// Drops the bookkeeping of a folder whose installed record is damaged. Which
// files the build put there is no longer known, so every file stays; only
// `.velmarix` goes (records and staging). A folder left empty is removed; one
// that still holds files gets a kept.json naming `game_id`, so that installing
// that game there again takes the folder back. `removed` stays 0; a missing
// folder is no error.
content::Result<UninstallReport> forget_installation(const std::filesystem::path& dir, std::string_view game_id);

// For a folder that holds neither an installed nor a pending record, though
// the game `game_id` was installed there: forget_installation, unless its
// kept.json names another game (that game's files are there too, and the
// folder stays as it is) or the install-location rules refuse the folder.
content::Status keep_for_game(const std::filesystem::path& dir, std::string_view game_id);

// True when an installed build remains in the folder. A folder with no
// install at all gives false, not an error.
content::Result<bool> abandon_install(const std::filesystem::path& dir);

}  // namespace velmarix::install
