#include "install/verify.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "install/install_records.hpp"
#include "content/paths.hpp"
#include "install/file_hashing.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/processors.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;

enum class Outcome { Good, Mismatched, Missing, Skipped };

// The folders holding a verified manifest's files, opened from the game
// folder's handle down one name at a time without following a link, so each
// file is then looked at by its last name alone. A parent that is a link, a
// file or cannot be opened makes the paths below it mismatched (as
// resolve_in_root would refuse them); a missing one makes them missing. Only
// the chain of the last path's folders stays open: manifest paths come
// sorted, so the files of one folder follow one another and each folder is
// opened about once, with never more handles held than a path is deep. The
// paths passed the path rules when the manifest was read.
class ParentFolders {
 public:
  explicit ParentFolders(platform::Folder root) { chain_.push_back({{}, std::move(root), Outcome::Good}); }

  // The open folder holding the file, with the file's last name; or, in
  // `blocked`, what every path below an unusable parent is.
  const platform::Folder* parent_of(std::string_view build_path, std::string_view& name, Outcome& blocked) {
    std::size_t depth = 1;  // levels of chain_ that lead to the current name
    std::size_t start = 0;
    for (std::size_t slash = build_path.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = build_path.find('/', start)) {
      const std::string_view folder = build_path.substr(start, slash - start);
      if (depth < chain_.size() && chain_[depth].name == folder) {
        ++depth;
        continue;
      }
      chain_.resize(depth);
      if (chain_.back().blocked != Outcome::Good) break;
      auto opened = chain_.back().folder.open_folder(folder);
      if (!opened) {
        const bool missing = opened.error() == std::errc::no_such_file_or_directory;
        chain_.push_back({std::string(folder), {}, missing ? Outcome::Missing : Outcome::Mismatched});
      } else {
        chain_.push_back({std::string(folder), std::move(*opened), Outcome::Good});
      }
      ++depth;
    }
    chain_.resize(depth);
    if (chain_.back().blocked != Outcome::Good) {
      blocked = chain_.back().blocked;
      return nullptr;
    }
    name = build_path.substr(start);
    return &chain_.back().folder;
  }

 private:
  struct Level {
    std::string name;
    platform::Folder folder;          // open unless blocked
    Outcome blocked = Outcome::Good;  // what the paths below are when the folder could not be opened
  };
  std::vector<Level> chain_;  // chain_[0] is the game folder
};

// Hashing is bound by the processors; past a few workers the disk or the page
// cache limits a verify, which then only takes processors from whatever else
// the player does meanwhile.
std::size_t hashing_workers() {
  constexpr std::size_t kMaxWorkers = 8;
  return std::clamp<std::size_t>(platform::logical_processor_count(), 1, kMaxWorkers);
}

// The installed record of each file, asked for in manifest order. A
// completed install writes its records in manifest order, which sorts the
// paths, so a record is found by walking the list once, where a hash index of
// every record would cost about as much as the look at the files itself. Only
// a list in another order (not one the install wrote) gets the index.
class RecordIndex {
 public:
  explicit RecordIndex(const Installed& installed) : files_(installed.files) {
    for (const auto& path : installed.damaged) damaged_.insert(path);
  }

  // The record of `path`, or null; calls come in ascending path order. Of two
  // records with one path the later wins. A file found damaged before keeps
  // its size and time (a flipped bit, a tool that restores times): only its
  // content tells whether it was mended, so it has no record here.
  const InstalledFile* find(std::string_view path) {
    const InstalledFile* found = in_order() ? walk_to(path) : indexed(path);
    if (found && !damaged_.empty() && damaged_.contains(found->path)) return nullptr;
    return found;
  }

 private:
  bool in_order() {
    if (!in_order_) {
      in_order_ = std::ranges::adjacent_find(files_, [](const InstalledFile& a, const InstalledFile& b) {
                    return !(std::string_view(a.path) < std::string_view(b.path));
                  }) == files_.end();
    }
    return *in_order_;
  }

  const InstalledFile* walk_to(std::string_view path) {
    while (next_ < files_.size() && std::string_view(files_[next_].path) < path) ++next_;
    return next_ < files_.size() && files_[next_].path == path ? &files_[next_] : nullptr;
  }

  const InstalledFile* indexed(std::string_view path) {
    if (index_.empty()) {
      index_.reserve(files_.size());
      for (const auto& f : files_) index_.insert_or_assign(f.path, &f);
    }
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : it->second;
  }

  std::span<const InstalledFile> files_;
  std::unordered_set<std::string_view> damaged_;
  std::optional<bool> in_order_;
  std::size_t next_ = 0;
  std::unordered_map<std::string_view, const InstalledFile*> index_;
};

// Whether the drive the game folder is on keeps execute marks: what the
// install learnt there, until a file shows a mark that the build does not
// give it. The folder may have moved since to a drive that keeps none (a
// copy to an exFAT drive, mounted where the library was), on which every
// file shows one: that says nothing of the file, so the drive is asked, once
// per check, the way the install asks it. A drive that cannot be asked (one
// mounted read-only) is taken at the record's word.
class DriveMarks {
 public:
  DriveMarks(const fs::path& game_dir, bool recorded) : state_dir_(state_dir_of(game_dir)), kept_(recorded) {}

  bool kept() {
    if (!kept_ || asked_) return kept_;
    asked_ = true;
    auto state = platform::Folder::open(state_dir_);
    auto kept = state ? state->keeps_execute_marks(kMarksProbeName) : std::unexpected(state.error());
    if (kept) kept_ = *kept;
    return kept_;
  }

 private:
  fs::path state_dir_;
  bool kept_;
  bool asked_ = false;
};

// What the file's metadata alone says; nullopt when its content must be read.
std::optional<Outcome> judge_by_metadata(ParentFolders& parents, const content::FileEntry& file, RecordIndex& records,
                                         bool deep, DriveMarks& marks) {
  std::string_view name;
  Outcome blocked = Outcome::Good;
  const platform::Folder* parent = parents.parent_of(file.path, name, blocked);
  if (!parent) return blocked;

  // One look at the file's own metadata, a link not followed, tells the
  // common case as well as a missing file from a link, a folder or something
  // else.
  auto info = parent->info(name);
  if (!info || info->kind == platform::EntryKind::Missing) return Outcome::Missing;
  auto stamp = regular_file_stamp(*info);
  if (!stamp) return Outcome::Mismatched;
  if (stamp->size != file.size) return Outcome::Mismatched;
  // The mark the build gives its programs, and no other file, is part of
  // what the file must be: a program without it does not start, and a data
  // file with it is not what the build placed. A drive that keeps no marks
  // shows the same for every file, whatever the install set.
  if (info->executable != (file.mode == content::FileMode::Exec) && marks.kept()) return Outcome::Mismatched;

  // The quick look judges every file by its installed record, the launch
  // executable too: reading the program at every start would make the start
  // as slow as the program is large.
  if (!deep) {
    const InstalledFile* record = records.find(file.path);
    if (record && record->size == stamp->size && record->mtime_ns == stamp->mtime_ns) {
      return Outcome::Good;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> damaged_paths(const VerifyReport& report) {
  std::vector<std::string> paths = report.mismatched;
  paths.insert(paths.end(), report.missing.begin(), report.missing.end());
  return paths;
}

content::Result<VerifyReport> verify_install(const fs::path& dir, std::span<const content::TrustedKey> trusted_keys,
                                             bool deep) {
  auto installed = read_installed(dir);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return std::unexpected(content::DepotError::NotInstalled{dir});

  // The record's envelope is not needed again: the manifest text moves
  // instead of being copied.
  auto verified = content::verify_envelope(std::move((*installed)->envelope), trusted_keys);
  if (!verified) return std::unexpected(verified.error());
  const content::Manifest& manifest = verified->manifest;

  RecordIndex records(**installed);
  DriveMarks marks(dir, !(*installed)->no_exec_marks.value_or(false));

  auto pending = read_pending(dir);
  if (!pending) return std::unexpected(pending.error());

  auto root = platform::Folder::open(dir);
  if (!root) return std::unexpected(content::io_error(dir, root.error()));

  VerifyReport report;
  report.build_id = manifest.build_id;
  report.version = manifest.version;
  report.channel = (*installed)->channel;
  report.pending = pending->has_value();

  // Every file's metadata is read before any file is hashed, so a file of the
  // wrong size is never read at all.
  const std::size_t count = manifest.files.size();
  std::vector<Outcome> outcomes(count, Outcome::Skipped);
  std::vector<std::size_t> to_hash;
  {
    ParentFolders parents(std::move(*root));
    for (std::size_t i = 0; i < count; ++i) {
      const content::FileEntry& file = manifest.files[i];
      if (content::is_mutable(manifest, file.path)) continue;
      ++report.files_checked;
      if (auto outcome = judge_by_metadata(parents, file, records, deep, marks)) {
        outcomes[i] = *outcome;
      } else {
        to_hash.push_back(i);
      }
    }
  }

  std::vector<detail::ExpectedFile> expected;
  expected.reserve(to_hash.size());
  for (const std::size_t i : to_hash) {
    const content::FileEntry& file = manifest.files[i];
    expected.push_back({dir / file.path, file.size, file.hash});
  }
  auto verdicts = detail::check_file_hashes(expected, hashing_workers());
  if (!verdicts) return std::unexpected(verdicts.error());
  for (std::size_t k = 0; k < to_hash.size(); ++k) {
    switch ((*verdicts)[k]) {
      case detail::HashVerdict::Matches:
        outcomes[to_hash[k]] = Outcome::Good;
        break;
      case detail::HashVerdict::Differs:
        outcomes[to_hash[k]] = Outcome::Mismatched;
        break;
      case detail::HashVerdict::Missing:
        outcomes[to_hash[k]] = Outcome::Missing;
        break;
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    if (outcomes[i] == Outcome::Mismatched) report.mismatched.push_back(manifest.files[i].path);
    if (outcomes[i] == Outcome::Missing) report.missing.push_back(manifest.files[i].path);
  }
  return report;
}

}  // namespace velmarix::install
