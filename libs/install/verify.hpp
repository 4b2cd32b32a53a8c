#pragma once
// verify_install: whether the build recorded in a game folder is still intact
// on disk. It changes nothing of the game or its records (a file found with
// an execute mark its build does not give makes it ask the drive whether it
// keeps marks, as an install does, with a scratch file in the state folder
// that it removes). The recorded envelope's signature is tested
// again first, so a tampered installed.json is refused before any file is
// looked at. Runs on the calling thread; the files it must read are hashed on
// up to eight scoped workers that end before it returns. Keeps no state.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "content/error.hpp"
#include "content/manifest.hpp"

namespace velmarix::install {

struct VerifyReport {
  std::string build_id;
  std::string version;
  std::string channel;
  // Manifest paths whose file is there but wrong: a path that cannot be
  // resolved inside the folder (a parent became a link or a file), a link, a
  // folder or other non-regular entry, a wrong size, an execute mark the
  // build does not give it or the lack of one it does (where the drive keeps
  // execute marks: the install's record says whether it did, and the drive is
  // asked again when a mark differs), or wrong content.
  std::vector<std::string> mismatched;
  // Manifest paths whose file cannot be found.
  std::vector<std::string> missing;
  // Files looked at: every file of the build that is not mutable.
  std::uint64_t files_checked = 0;
  // pending.json exists: an install into this folder did not finish.
  bool pending = false;

  bool operator==(const VerifyReport&) const = default;
};

// With `deep` false a file whose size and modification time equal its
// installed record is accepted without reading it (the launch executable
// too); with `deep` true every file is hashed.
// Mutable files are never tested. Both lists are in manifest order.
//
// Errors: NotInstalled without installed.json; the record readers' Io and
// Integrity; the error of verify_envelope; Io when a file that is there cannot
// be read while hashing. A file that goes missing is listed, never an error.
// The paths a report found wrong or gone, as an installed record keeps them
// (note_damaged_files): the mismatched ones, then the missing ones.
std::vector<std::string> damaged_paths(const VerifyReport& report);

content::Result<VerifyReport> verify_install(const std::filesystem::path& dir,
                                             std::span<const content::TrustedKey> trusted_keys, bool deep);

}  // namespace velmarix::install
