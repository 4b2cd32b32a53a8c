#pragma once
// The quick scan of a build folder the user picked: how many files and bytes
// it holds, which executables a publication may name as the one players
// launch (the platform's programs: regular files with an execute bit), and whether it holds anything a build may not (a
// link, or an entry that is neither a regular file nor a folder). It reads no file's content.
//
// Pure functions over plain owned data; any thread may call them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::publish {

// At most this many executables are listed.
inline constexpr std::size_t kMaxListedExes = 64;
// Executables deeper than this (the folder's own files have depth 1) are not listed.
inline constexpr std::size_t kMaxExeDepth = 4;

struct PickedFolder {
  std::string token;
  std::string path;  // display text
  std::string name;  // last component, else `path`
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // Relative, '/' separators; by depth, then by path bytes.
  std::vector<std::string> exes;
  bool exes_truncated = false;

  bool operator==(const PickedFolder&) const = default;

  // The answer of workshop_pick_folder, keys in this order.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("PickedFolder", json::field("token", &PickedFolder::token),
                        json::field("path", &PickedFolder::path), json::field("name", &PickedFolder::name),
                        json::field("files", &PickedFolder::files), json::field("bytes", &PickedFolder::bytes),
                        json::field("exes", &PickedFolder::exes),
                        json::field("exes_truncated", &PickedFolder::exes_truncated));
  }
};

// Scans `folder` (followed when it is a link itself). Folders below it that
// cannot be listed are passed over. Fails with "folder_missing", with
// "folder_has_link" naming the first link met, or with the build scan's own
// refusal of an entry that is neither a regular file nor a folder.
std::expected<PickedFolder, ui::UiError> scan_picked_folder(const std::filesystem::path& folder, std::string token);

}  // namespace velmarix::publish
