#pragma once
// The records of an install folder's bookkeeping folder `.velmarix`:
// pending.json (an install in progress), installed.json (the installed build
// and its files), kept.json (the game an uninstall left the folder to) and,
// inside the staging folder, journal.json (the build the partly written files
// belong to). Each record carries a full copy of its build's signed envelope,
// so the build can be verified again without the service.
//
// Readers return no record for a missing file, Io for an unreadable one and
// Integrity "{} is damaged: {}" for one that does not parse, is not a regular
// file (fault RecordUnreadable) or is larger than a record can be (refused
// unread, fault RecordTooLarge), with the record's path in the error; they
// never repair or remove anything. Writers produce compact
// JSON; the caller writes it with write_file_atomic. Everything here is a
// plain value or a pure function, apart from the two notes kept on an
// installed record (note_damaged_files, note_update_refused), which rewrite it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "content/error.hpp"
#include "content/manifest.hpp"
#include "platform/file_info.hpp"
#include "platform/folder.hpp"

namespace velmarix::install {

inline constexpr std::string_view kStateDirName = ".velmarix";
inline constexpr std::string_view kPendingFileName = "pending.json";
inline constexpr std::string_view kInstalledFileName = "installed.json";
inline constexpr std::string_view kKeptFileName = "kept.json";
inline constexpr std::string_view kStagingDirName = "staging";
inline constexpr std::string_view kJournalFileName = "journal.json";
// The scratch file an install makes in the bookkeeping folder to learn
// whether the file system keeps execute marks; gone again at once.
inline constexpr std::string_view kMarksProbeName = "marks-probe.tmp";

// The most a record file may hold; a larger one is damaged, refused from its
// length before it is read. pending.json and installed.json carry their
// build's envelope: a manifest text of at most content::kMaxManifestBytes
// (8 MiB), written again as one JSON string, where escaping at most doubles
// it; installed.json adds an element per file of the build, shorter than that
// file's entry in the manifest, so at most another 8 MiB. 64 MiB is well over
// the 24 MiB of the largest build the manifest reader takes. journal.json and
// kept.json hold one id each.
inline constexpr std::uint64_t kMaxRecordBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxIdRecordBytes = 1ull << 20;

struct InstalledFile {
  std::string path;  // as in the manifest
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // last write, nanoseconds since 1970; 0 before 1970

  static constexpr auto json_record() {
    return base::json::record("InstalledFile", base::json::field("path", &InstalledFile::path),
                              base::json::field("size", &InstalledFile::size),
                              base::json::field("mtime_ns", &InstalledFile::mtime_ns));
  }

  bool operator==(const InstalledFile&) const = default;
};

struct Pending {
  content::Envelope envelope;
  std::string channel;
  std::string started_at;

  static constexpr auto json_record() {
    return base::json::record("Pending", base::json::field("envelope", &Pending::envelope),
                              base::json::field("channel", &Pending::channel),
                              base::json::field("started_at", &Pending::started_at));
  }

  bool operator==(const Pending&) const = default;
};

struct Installed {
  content::Envelope envelope;
  std::string channel;
  std::string installed_at;
  std::vector<InstalledFile> files;  // manifest order
  // Build paths that a verify or a refused start found damaged (content,
  // size or mode wrong, or the file gone) since the install: their size and
  // time no longer vouch for them, and the game needs a repair until the
  // next completed install writes a record without them. Kept here so that
  // what was learnt outlives the client.
  std::vector<std::string> damaged;
  // Why the folder refused the last update (the files of the player's that
  // stand where the new build needs the other kind); the installed build is
  // untouched and plays. Gone with the record the next completed install
  // writes.
  std::string update_refused;
  // True when the install found that the folder's file system keeps no
  // execute marks (exFAT, NTFS): every file there shows whatever the drive
  // shows, so a mark on a data file, or a missing one, says nothing of the
  // build. The install learns it afresh each time (a repair included), so a
  // folder moved to another drive is judged anew by its next install.
  std::optional<bool> no_exec_marks;

  // The notes are left out while empty, so a record reads the same to a
  // client of an earlier build, which skips them when they are there.
  static constexpr auto json_record() {
    return base::json::record("Installed", base::json::field("envelope", &Installed::envelope),
                              base::json::field("channel", &Installed::channel),
                              base::json::field("installed_at", &Installed::installed_at),
                              base::json::field("files", &Installed::files),
                              base::json::field("damaged", &Installed::damaged, base::json::omit_if_empty),
                              base::json::field("update_refused", &Installed::update_refused,
                                                base::json::omit_if_empty),
                              base::json::field("no_exec_marks", &Installed::no_exec_marks, base::json::omit_if_empty));
  }

  bool operator==(const Installed&) const = default;
};

struct Journal {
  std::string build_id;

  static constexpr auto json_record() {
    return base::json::record("Journal", base::json::field("build_id", &Journal::build_id));
  }

  bool operator==(const Journal&) const = default;
};

struct Kept {
  std::string game_id;

  static constexpr auto json_record() {
    return base::json::record("Kept", base::json::field("game_id", &Kept::game_id));
  }

  bool operator==(const Kept&) const = default;
};

std::filesystem::path state_dir_of(const std::filesystem::path& game_dir);

content::Result<std::optional<Pending>> read_pending(const std::filesystem::path& game_dir);
content::Result<std::optional<Installed>> read_installed(const std::filesystem::path& game_dir);
content::Result<std::optional<Journal>> read_journal(const std::filesystem::path& file);
// kept.json has no reader by game folder: the install engine reads it through
// the bookkeeping folder (read_kept_at), the start's drop of a game by its path.
content::Result<std::optional<Kept>> read_kept(const std::filesystem::path& file);

// The same rules for a record read through an open bookkeeping (or staging)
// folder, the way the install engine reads them: a link at the record's name
// is damaged, never followed.
content::Result<std::optional<Pending>> read_pending_at(const platform::Folder& state);
content::Result<std::optional<Installed>> read_installed_at(const platform::Folder& state);
content::Result<std::optional<Kept>> read_kept_at(const platform::Folder& state);
content::Result<std::optional<Journal>> read_journal_at(const platform::Folder& staging);

std::string pending_to_json(const Pending& record);
std::string installed_to_json(const Installed& record);
std::string journal_to_json(const Journal& record);
std::string kept_to_json(const Kept& record);

// Keeps on the game folder's installed record the paths a look at the build
// `build_id` found damaged, in place of those it named before (an empty list
// clears them). Nothing is written when the record names the same already,
// when there is none, or when it is of another build by now: a completed
// install replaced it, and its files were not looked at. The record is read
// and written through the bookkeeping folder, never through a link.
content::Status note_damaged_files(const std::filesystem::path& game_dir, std::string_view build_id,
                                   std::vector<std::string> paths);

// Keeps on the installed record why the folder refused an update (empty:
// clears it).
content::Status note_update_refused(const std::filesystem::path& game_dir, std::string reason);

using InstalledFileIndex = std::unordered_map<std::string, InstalledFile>;
// path -> record; of two records with one path the later wins.
InstalledFileIndex index_installed_files(const std::vector<InstalledFile>& files);

// A file's own metadata (links not followed) as an InstalledFile would record
// it: nothing when it cannot be read or is not a regular file.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
};
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);
std::optional<FileStamp> regular_file_stamp(const platform::FileInfo& info);

// The file at `path` is a regular file whose size and modification time equal
// the record's. False without a record.
bool matches_record(const std::filesystem::path& path, const InstalledFile* record);
bool matches_record(const platform::FileInfo& info, const InstalledFile* record);

// Whether the regular file `leaf` of `parent` (its own metadata `info`, links
// not followed) holds the build file `file` as an install put it there, so
// that removing it takes nothing of the player's. A mutable file must match
// its record and hold the build's content: every install records mutable
// files as it finds them, so a record alone proves nothing. Any other file is
// the build's when it matches its record (the install placed checked content
// and nothing wrote to it since), or else when it has the file's size and
// hash: a record may be missing or name another build, and a path a record
// does not vouch for may hold anyone's file. The file is read only when the
// record does not settle it and its size is the build file's.
bool holds_build_content(const platform::Folder& parent, std::string_view leaf, const platform::FileInfo& info,
                         const content::FileEntry& file, bool is_mutable, const InstalledFile* record);

// A regular file (not a link, not a folder) of exactly `size` bytes.
bool is_file_of_size(const std::filesystem::path& path, std::uint64_t size);

}  // namespace velmarix::install
