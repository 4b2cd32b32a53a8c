#include "install/install_records.hpp"

#include <type_traits>

#include "base/json.hpp"
#include "content/hash_file.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"

namespace velmarix::install {
namespace {
namespace fs = std::filesystem;

// A record that is there but does not read as one (cut short, empty, not
// JSON, not a file the engine wrote): nothing in it can be trusted, and the
// user is told so rather than that a file of the game is damaged.
content::DepotError unreadable(const fs::path& path, std::string_view why) {
  return content::DepotError::Integrity{path.string() + " is damaged: " + std::string(why),
                                        content::DepotError::Integrity::Fault::RecordUnreadable, path};
}

// The read rule of every record: a missing file (or folder on the way) is no
// record, any other read failure is Io, text that does not parse is damaged.
template <class J>
content::Result<std::optional<J>> parse_record(const fs::path& path,
                                               std::expected<std::optional<std::string>, std::error_code> text,
                                               std::uint64_t max_bytes) {
  // A pipe or a device is no record the engine wrote; reading it could wait
  // for ever.
  if (!text && text.error() == std::errc::not_supported) {
    return std::unexpected(unreadable(path, "not a regular file"));
  }
  if (!text && text.error() == std::errc::file_too_large) {
    return std::unexpected(content::DepotError::Integrity{path.string() + " is damaged: too large (over " +
                                                              std::to_string(max_bytes >> 20) + " MiB)",
                                                          content::DepotError::Integrity::Fault::RecordTooLarge, path});
  }
  if (!text) return std::unexpected(content::io_error(path, text.error()));
  if (!*text) return std::optional<J>{};
  auto value = base::json::read<J>(**text);
  if (!value) return std::unexpected(unreadable(path, value.error().text()));
  return std::optional<J>(std::move(*value));
}

// The largest file a record of type J can be.
template <class J>
constexpr std::uint64_t max_bytes_of() {
  return std::is_same_v<J, Pending> || std::is_same_v<J, Installed> ? kMaxRecordBytes : kMaxIdRecordBytes;
}

template <class J>
content::Result<std::optional<J>> read_record(const fs::path& path) {
  // Read by its path as the install engine reads it through its folder: a
  // link at the record's name is damaged, a dangling one too, where it read
  // as no record at all (a game listed as installed that no job could start
  // over, and that no repair mended).
  if (auto info = platform::file_info(path); info && info->kind == platform::EntryKind::Link) {
    return std::unexpected(unreadable(path, "a link"));
  }
  return parse_record<J>(path, platform::read_small_file(path, max_bytes_of<J>()), max_bytes_of<J>());
}

template <class J>
content::Result<std::optional<J>> read_record_at(const platform::Folder& folder, std::string_view name) {
  auto text = folder.read_small_file(name, max_bytes_of<J>());
  // Only a file the engine wrote is a record; a link there would read
  // whatever it points at.
  if (!text && text.error() == std::errc::too_many_symbolic_link_levels) {
    return std::unexpected(unreadable(folder.path_of(name), "a link"));
  }
  return parse_record<J>(folder.path_of(name), std::move(text), max_bytes_of<J>());
}

// A record of a game folder, read the one way the engine reads it: through
// the bookkeeping folder opened from the game folder without following a
// link. A .velmarix that is a link makes the record damaged, dangling or
// not, where reading through it showed the game installed to the list and to
// Play while every job refused the folder, and a dangling one showed no
// game at all, its files left behind.
template <class J>
content::Result<std::optional<J>> read_game_record(const fs::path& game_dir, std::string_view name) {
  const fs::path state = state_dir_of(game_dir);
  auto game = platform::Folder::open(game_dir);
  auto folder = game ? game->open_folder(kStateDirName) : std::unexpected(game.error());
  if (!folder) {
    const auto ec = folder.error();
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::optional<J>{};
    if (ec == std::errc::too_many_symbolic_link_levels) {
      return std::unexpected(unreadable(state / name, "the .velmarix folder was replaced by a link"));
    }
    return std::unexpected(content::io_error(state, ec));
  }
  return read_record_at<J>(*folder, name);
}

}  // namespace

fs::path state_dir_of(const fs::path& game_dir) { return game_dir / kStateDirName; }

content::Result<std::optional<Pending>> read_pending(const fs::path& game_dir) {
  return read_game_record<Pending>(game_dir, kPendingFileName);
}

content::Result<std::optional<Installed>> read_installed(const fs::path& game_dir) {
  return read_game_record<Installed>(game_dir, kInstalledFileName);
}

content::Result<std::optional<Journal>> read_journal(const fs::path& file) { return read_record<Journal>(file); }

content::Result<std::optional<Kept>> read_kept(const fs::path& file) { return read_record<Kept>(file); }

content::Result<std::optional<Pending>> read_pending_at(const platform::Folder& state) {
  return read_record_at<Pending>(state, kPendingFileName);
}

content::Result<std::optional<Installed>> read_installed_at(const platform::Folder& state) {
  return read_record_at<Installed>(state, kInstalledFileName);
}

content::Result<std::optional<Kept>> read_kept_at(const platform::Folder& state) {
  return read_record_at<Kept>(state, kKeptFileName);
}

content::Result<std::optional<Journal>> read_journal_at(const platform::Folder& staging) {
  return read_record_at<Journal>(staging, kJournalFileName);
}

std::string pending_to_json(const Pending& r) { return base::json::write(r); }
std::string installed_to_json(const Installed& r) { return base::json::write(r); }
std::string journal_to_json(const Journal& r) { return base::json::write(r); }
std::string kept_to_json(const Kept& r) { return base::json::write(r); }

namespace {

// Reads the installed record through the bookkeeping folder, lets `change`
// alter it (false: nothing to write) and writes it back whole.
template <class Change>
content::Status rewrite_installed(const fs::path& game_dir, Change change) {
  auto game = platform::Folder::open(game_dir);
  if (!game) return std::unexpected(content::io_error(game_dir, game.error()));
  auto state = game->open_folder(kStateDirName);
  if (!state) return std::unexpected(content::io_error(state_dir_of(game_dir), state.error()));
  auto installed = read_installed_at(*state);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed || !change(**installed)) return {};
  return content::write_file_atomic(*state, kInstalledFileName, installed_to_json(**installed));
}

}  // namespace

content::Status note_damaged_files(const fs::path& game_dir, std::string_view build_id,
                                   std::vector<std::string> paths) {
  return rewrite_installed(game_dir, [&](Installed& record) {
    if (record.damaged == paths) return false;
    auto manifest = content::parse_manifest(record.envelope.manifest);
    if (!manifest || manifest->build_id != build_id) return false;
    record.damaged = std::move(paths);
    return true;
  });
}

content::Status note_update_refused(const fs::path& game_dir, std::string reason) {
  return rewrite_installed(game_dir, [&](Installed& record) {
    if (record.update_refused == reason) return false;
    record.update_refused = std::move(reason);
    return true;
  });
}

InstalledFileIndex index_installed_files(const std::vector<InstalledFile>& files) {
  InstalledFileIndex index;
  index.reserve(files.size());
  for (const auto& f : files) index.insert_or_assign(f.path, f);
  return index;
}

std::optional<FileStamp> regular_file_stamp(const platform::FileInfo& info) {
  if (info.kind != platform::EntryKind::File) return std::nullopt;
  return FileStamp{info.size, info.mtime_ns};
}

std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  auto info = platform::file_info(path);
  if (!info) return std::nullopt;
  return regular_file_stamp(*info);
}

namespace {
bool stamp_matches(const std::optional<FileStamp>& stamp, const InstalledFile* record) {
  return record && stamp && stamp->size == record->size && stamp->mtime_ns == record->mtime_ns;
}
}  // namespace

bool matches_record(const fs::path& path, const InstalledFile* record) {
  return record && stamp_matches(regular_file_stamp(path), record);
}

bool matches_record(const platform::FileInfo& info, const InstalledFile* record) {
  return stamp_matches(regular_file_stamp(info), record);
}

bool holds_build_content(const platform::Folder& parent, std::string_view leaf, const platform::FileInfo& info,
                         const content::FileEntry& file, bool is_mutable, const InstalledFile* record) {
  const auto stamp = regular_file_stamp(info);
  if (!stamp) return false;
  const bool recorded = stamp_matches(stamp, record);
  if (is_mutable && !recorded) return false;
  if (!is_mutable && recorded) return true;
  if (stamp->size != file.size) return false;
  auto opened = parent.open_read(leaf);
  if (!opened) return false;
  // Judged on the file opened, not on the name looked at before.
  auto kind = opened->kind();
  auto size = opened->size();
  if (!kind || *kind != platform::EntryKind::File || !size || *size != file.size) return false;
  auto hash = content::hash_file(*opened, parent.path_of(leaf));
  return hash && *hash == file.hash;
}

bool is_file_of_size(const fs::path& path, std::uint64_t size) {
  auto stamp = regular_file_stamp(path);
  return stamp && stamp->size == size;
}

}  // namespace velmarix::install
