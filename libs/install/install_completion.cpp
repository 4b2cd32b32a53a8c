// The last phase of install_build: make the staging files durable, prove each
// against the manifest, move them into the game folder, remove what the new
// build no longer has and record the result.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_set>

#include "install/install_engine.hpp"
#include "platform/folder_walk.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"
#include "platform/processors.hpp"
#include "platform/mutex.hpp"

namespace velmarix::install {

namespace fs = std::filesystem;

std::unordered_set<std::string> new_path_set(const std::vector<content::FileEntry>& files) {
  std::unordered_set<std::string> set;
  set.reserve(files.size());
  for (const auto& f : files) set.insert(base::to_lower(f.path));
  return set;
}

namespace detail {
namespace {

// Makes every staging file durable, in slot order: most were flushed by the
// worker that finished them, the rest (resumed whole, or left unfinished by a
// failure) are flushed here. The first flush failure in slot order is the
// error the call ends with; every handle is closed either way.
content::Status flush_staging(const InstallPlan& plan, const WorkerShared& shared) {
  for (std::size_t slot = 0; slot < plan.staging_paths.size(); ++slot) {
    std::error_code ec;
    if (shared.flushed[slot] == 2) {
      ec = shared.flush_errors[slot];
    } else if (shared.flushed[slot] == 0) {
      auto file = plan.staging_folder.open_write(plan.staging_names[slot]);
      if (!file) return std::unexpected(staging_open_failed(plan, shared.manifest, slot, file.error()));
      ec = file->flush_data();
      if (!ec) ec = file->close();
    }
    if (ec) return std::unexpected(content::io_error(plan.staging_paths[slot], ec));
  }
  return {};
}

content::DepotError staging_replaced(const content::FileEntry& file) {
  return content::integrity_error("the staging file of `" + file.path + "` was replaced during the install");
}

content::DepotError staging_linked(const content::FileEntry& file) {
  return content::DepotError::Integrity{"the staging file of `" + file.path +
                                            "` was given another name during the install",
                                        content::DepotError::Integrity::Fault::StagingRenamed, file.path};
}

// The hash of one staging file, read through a handle that refuses a link,
// and which file that was: placing moves exactly that one.
content::Result<std::string> hash_staged(InstallPlan& plan, const WorkerShared& shared, std::size_t slot,
                                         const content::FileEntry& entry) {
  const auto& path = plan.staging_paths[slot];
  const auto& name = plan.staging_names[slot];
  // The same file, unchanged since the worker that finished it read it back:
  // any write or change of attributes since would have moved its stamps on.
  // Its state by name says so without opening it; a link, another entry or
  // anything changed since takes the path below, which opens and hashes it.
  if (!shared.hashes[slot].empty()) {
    auto named = plan.staging_folder.state_of(name);
    if (named && named->kind == platform::EntryKind::File && named->state == shared.hashed_states[slot]) {
      plan.staged[slot] = named->state;
      return shared.hashes[slot];
    }
  }
  auto file = plan.staging_folder.open_read(name);
  if (!file) {
    if (file.error() == std::errc::too_many_symbolic_link_levels) return std::unexpected(staging_replaced(entry));
    return std::unexpected(content::io_error(path, file.error()));
  }
  auto kind = file->kind();
  if (!kind) return std::unexpected(content::io_error(path, kind.error()));
  if (*kind != platform::EntryKind::File) return std::unexpected(staging_replaced(entry));
  // Taken before the read: a write during the hashing moves the stamps on,
  // and placing then refuses the file.
  auto state = platform::entry_state(*file);
  if (!state) return std::unexpected(content::io_error(path, state.error()));
  plan.staged[slot] = *state;
  return content::hash_file_buffered(*file, path);
}

// Checks every staging file against the manifest, several at once. Most were
// read back by the worker that finished them; the others (resumed whole, or
// changed since) are hashed here, mostly from memory. The outcome is the one a
// pass in slot order would give: the first slot that was cancelled, failed to
// read or does not match decides.
content::Status verify_staging(InstallPlan& plan, const WorkerShared& shared, const content::Manifest& manifest,
                               const InstallOptions& options) {
  const std::size_t slots = plan.to_fetch.size();
  enum class Outcome : std::uint8_t { NotRun, Good, Bad, Cancelled, Failed };
  std::vector<Outcome> outcomes(slots, Outcome::NotRun);
  std::vector<std::optional<content::DepotError>> errors(slots);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto hash_slots = [&] {
    for (std::size_t slot; !stop.load() && (slot = next.fetch_add(1)) < slots;) {
      if (cancel_requested(options)) {
        outcomes[slot] = Outcome::Cancelled;
        stop.store(true);
        continue;
      }
      const content::FileEntry& file = manifest.files[plan.to_fetch[slot].file_index];
      auto hash = hash_staged(plan, shared, slot, file);
      if (!hash) {
        errors[slot] = std::move(hash.error());
        outcomes[slot] = Outcome::Failed;
        stop.store(true);
      } else if (*hash != file.hash) {
        outcomes[slot] = Outcome::Bad;
        stop.store(true);
      } else {
        outcomes[slot] = Outcome::Good;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    // Hashing is bound by the processors, not by the source: more threads
    // than processors only contend.
    const std::size_t n = std::min<std::size_t>(worker_count(options.workers, slots),
                                                std::max<std::size_t>(platform::logical_processor_count(), 1));
    for (std::size_t k = 1; k < n; ++k) threads.emplace_back(hash_slots);
    hash_slots();
  }
  // Slots are taken in ascending order, so every slot before a failure ran.
  for (std::size_t slot = 0; slot < slots; ++slot) {
    switch (outcomes[slot]) {
      case Outcome::Good:
        continue;
      case Outcome::NotRun:
        break;
      case Outcome::Cancelled:
        return std::unexpected(content::DepotError::Cancelled{});
      case Outcome::Failed:
        return std::unexpected(std::move(*errors[slot]));
      case Outcome::Bad: {
        const content::FileEntry& file = manifest.files[plan.to_fetch[slot].file_index];
        // Deleted so that the next run writes it again from scratch.
        (void)plan.staging_folder.remove_file(plan.staging_names[slot]);
        return std::unexpected(
            content::integrity_error("`" + file.path + "` does not match the manifest after download"));
      }
    }
  }
  return {};
}

// A target the player made read-only must not stop the update: where the
// system refuses to replace it, it is deleted (read-only or not) and the
// rename tried once more.
std::error_code place_one(const platform::Folder& staging, const std::string& name, const platform::Folder& parent,
                          std::string_view leaf) {
  auto ec = staging.rename(name, parent, leaf);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    if (!parent.remove_file(leaf)) ec = staging.rename(name, parent, leaf);
  }
  return ec;
}

std::string_view parent_of(std::string_view build_path) {
  const auto slash = build_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : build_path.substr(0, slash);
}

// Moves every checked staging file to its place, each step taken from the
// game folder's handle down: a folder on the way swapped for a link fails
// the install ("goes through a link or a junction") instead of being
// followed, and a staging file swapped for anything since its check is never
// left in the game folder.
content::Status place_files(const InstallPlan& plan, const content::Manifest& manifest) {
  platform::FolderWalk walk(plan.game_folder);
  // A file of each folder that received one, first placed first: those
  // folders are synced after the last rename (below).
  std::vector<std::string_view> filled;
  std::unordered_set<std::string_view> seen;
  for (std::size_t slot = 0; slot < plan.to_fetch.size(); ++slot) {
    const content::FileEntry& file = manifest.files[plan.to_fetch[slot].file_index];
    auto parent = walk.parent_of(file.path, true);
    if (!parent) return std::unexpected(content::walk_error(file.path, parent.error()));
    const platform::Folder& folder = **parent;
    const std::string_view leaf = platform::FolderWalk::leaf(file.path);
    const auto target = folder.path_of(leaf);
    auto info = folder.info(leaf);
    if (!info) return std::unexpected(content::io_error(target, info.error()));
    if (info->kind == platform::EntryKind::Link) {
      // Remove the link itself, never what it points to.
      if (auto ec = folder.remove_file(leaf); ec) return std::unexpected(content::io_error(target, ec));
    } else if (info->kind == platform::EntryKind::Folder) {
      return std::unexpected(folder_in_the_way(plan, file.path));
    }
    // The staging file must be the one whose hash was checked, unchanged
    // since. It stays open across the rename, so that its entry cannot be
    // freed and its number given to another one meanwhile.
    const auto& name = plan.staging_names[slot];
    auto staged = plan.staging_folder.open_read(name);
    if (!staged) {
      if (staged.error() == std::errc::too_many_symbolic_link_levels) return std::unexpected(staging_replaced(file));
      return std::unexpected(content::io_error(plan.staging_paths[slot], staged.error()));
    }
    auto state = platform::entry_state(*staged);
    if (!state || *state != plan.staged[slot]) return std::unexpected(staging_replaced(file));
    // A name given to it elsewhere before its check would make that name the
    // game's file, which the marking below and every later update and
    // uninstall would reach.
    auto unshared = platform::is_unshared(*staged);
    if (!unshared || !*unshared) return std::unexpected(staging_linked(file));
    if (auto ec = place_one(plan.staging_folder, name, folder, leaf); ec) {
      return std::unexpected(content::io_error(target, ec));
    }
    // Between the look above and the rename another entry could have taken
    // the staging file's name; what was moved must be the checked file.
    auto placed = folder.entry_id(leaf);
    if (!placed || *placed != state->id) {
      (void)folder.remove_file(leaf);
      return std::unexpected(staging_replaced(file));
    }
    // A name given to it between the look above and the rename is seen only
    // now, on the handle still open. The game's name goes again: the file
    // stays the other name's alone.
    unshared = platform::is_unshared(*staged);
    if (!unshared || !*unshared) {
      (void)folder.remove_file(leaf);
      return std::unexpected(staging_linked(file));
    }
    if (seen.insert(parent_of(file.path)).second) filled.push_back(file.path);
  }
  // installed.json is written next and says these files are in place: the
  // renames must be on the disk before it is. Each folder is synced once,
  // after every rename: the first sync commits the file system's journal
  // with the renames of all of them, and the others find theirs committed,
  // where a sync each time the placing moved on to another folder committed
  // the journal once per folder.
  platform::FolderWalk again(plan.game_folder);
  for (const std::string_view path : filled) {
    auto parent = again.parent_of(path, false);
    if (!parent) return std::unexpected(content::walk_error(path, parent.error()));
    if (!*parent) {
      return std::unexpected(content::io_error(plan.dir / fs::path(parent_of(path)),
                                               std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (auto ec = (*parent)->sync(); ec) return std::unexpected(content::io_error((*parent)->path(), ec));
  }
  return {};
}

// The entry a build path names, through the walk; nothing when it cannot be
// reached.
std::optional<platform::EntryId> entry_id_of(platform::FolderWalk& walk, std::string_view build_path) {
  auto parent = walk.parent_of(build_path, false);
  if (!parent || !*parent) return std::nullopt;
  auto id = (*parent)->entry_id(platform::FolderWalk::leaf(build_path));
  if (!id) return std::nullopt;
  return *id;
}

// Files of the previous build that the new one does not have. Only what is
// the previous build's by content goes: a mutable file the player changed, or
// anything else standing at an old path, stays, as an uninstall would keep it.
std::uint64_t remove_old_files(const InstallPlan& plan, const content::Manifest& manifest) {
  if (!plan.previous) return 0;
  const auto keep = new_path_set(manifest.files);
  std::unordered_map<std::string, const content::FileEntry*> by_lower;  // only built when a case changed
  platform::FolderWalk walk(plan.game_folder);
  std::uint64_t removed = 0;
  for (const content::FileEntry& old : plan.previous->files) {
    if (keep.contains(base::to_lower(old.path))) {
      // Only the letter case changed. Where the file system tells cases
      // apart, the old name is a file of its own that nothing would record
      // any more; where it does not, it is the new file itself.
      if (content::find_file(manifest, old.path)) continue;
      if (by_lower.empty()) {
        for (const auto& f : manifest.files) by_lower.emplace(base::to_lower(f.path), &f);
      }
      auto old_id = entry_id_of(walk, old.path);
      auto now_id = entry_id_of(walk, by_lower.at(base::to_lower(old.path))->path);
      if (!old_id || !now_id || *old_id == *now_id) continue;
    }
    auto parent = walk.parent_of(old.path, false);
    if (!parent || !*parent) continue;
    const std::string_view leaf = platform::FolderWalk::leaf(old.path);
    auto info = (*parent)->info(leaf);
    if (!info || info->kind == platform::EntryKind::Missing) continue;
    auto rec = plan.previous_files.find(old.path);
    if (!holds_build_content(**parent, leaf, *info, old, content::is_mutable(*plan.previous, old.path),
                             rec == plan.previous_files.end() ? nullptr : &rec->second)) {
      continue;
    }
    if ((*parent)->remove_file(leaf)) continue;
    ++removed;
    walk.remove_empty_folders();
  }
  return removed;
}

// The temporary files that a kill in the middle of a record's write left in
// the bookkeeping folder: each write has its own, which no later write
// reuses. The install alone writes its records, and none is being written
// now, so any that stands is a leftover.
void remove_left_temporaries(const platform::Folder& state) {
  auto names = state.list();
  if (!names) return;
  for (const auto& entry : *names) {
    if (entry.kind != platform::EntryKind::File) continue;
    for (const auto record : {kPendingFileName, kInstalledFileName, kKeptFileName}) {
      if (content::is_temporary_of(entry.name, record) || entry.name == std::string(record) + ".tmp") {
        (void)state.remove_file(entry.name);
        break;
      }
    }
  }
}

}  // namespace

content::DepotError staging_open_failed(const InstallPlan& plan, const content::Manifest& manifest, std::size_t slot,
                                        std::error_code ec) {
  if (ec == std::errc::too_many_links) return staging_linked(manifest.files[plan.to_fetch[slot].file_index]);
  return content::io_error(plan.staging_paths[slot], ec);
}

content::Status write_record(const InstallPlan& plan, std::string_view name, std::string_view json) {
  auto in_place = [&]() -> content::Status {
    auto here = plan.game_folder.entry_id(kStateDirName);
    auto held = plan.state_folder.id();
    if (!here || !held || *here != *held) {
      return std::unexpected(content::integrity_error("the .velmarix folder was moved or replaced during the install"));
    }
    return {};
  };
  if (auto st = in_place(); !st) return st;
  if (auto st = content::write_file_atomic(plan.state_folder, name, json); !st) return st;
  return in_place();
}

content::Status game_folder_in_place(const InstallPlan& plan) {
  // The path is resolved the way the install opened it at the start, so a
  // game folder that was a link from the beginning still passes.
  auto now = platform::Folder::open(plan.dir);
  auto here = now ? now->id() : std::unexpected(now.error());
  auto held = plan.game_folder.id();
  if (!here || !held || *here != *held) {
    return std::unexpected(content::DepotError::Other{"the game folder " + plan.dir.string() +
                                                      " was moved or replaced during the install"});
  }
  return {};
}

content::Result<InstallReport> complete_install(InstallPlan& plan, WorkerShared& shared,
                                                const content::VerifiedManifest& verified,
                                                const InstallOptions& options) {
  const content::Manifest& manifest = verified.manifest;
  const std::uint64_t w = plan.bytes_total;

  if (auto st = flush_staging(plan, shared); !st) return std::unexpected(st.error());
  {
    platform::MutexLock lock(shared.error_mutex);
    if (shared.first_error) return std::unexpected(*shared.first_error);
  }
  report(options, {w, w, shared.bytes_downloaded.load(), InstallStage::Verifying});
  if (auto st = verify_staging(plan, shared, manifest, options); !st) return std::unexpected(st.error());
  report(options, {w, w, shared.bytes_downloaded.load(), InstallStage::Placing});

  // From here on the game folder changes; a cancel no longer stops the call.
  // Judged again: the folder may have changed since planning.
  auto changes = find_kind_changes(plan, manifest);
  if (!changes) return std::unexpected(changes.error());
  auto cleared = clear_kind_changes(plan, std::move(*changes));
  if (!cleared) return std::unexpected(cleared.error());
  if (auto st = place_files(plan, manifest); !st) return std::unexpected(st.error());
  const std::uint64_t files_removed = *cleared + remove_old_files(plan, manifest);

  // Learnt once per install, where the records go: the folder's drive may
  // keep no marks at all.
  auto marks_kept = plan.state_folder.keeps_execute_marks(kMarksProbeName);
  if (!marks_kept)
    return std::unexpected(content::io_error(plan.state_folder.path_of(kMarksProbeName), marks_kept.error()));

  // The mode a file this install writes gets here (0666 less the umask, or
  // the folder's default access list): every file of the build ends with it,
  // a program also runnable by whoever may read it, so that the files the
  // folder held already are as if written now. A folder copied with the
  // modes of a drive that keeps none (cp -a from exFAT) holds every file
  // as 0777, open to every user's writes.
  auto new_mode = plan.state_folder.new_file_mode(kMarksProbeName);
  if (!new_mode)
    return std::unexpected(content::io_error(plan.state_folder.path_of(kMarksProbeName), new_mode.error()));
  const unsigned data_mode = *new_mode & 0666u;
  const unsigned program_mode = data_mode | ((data_mode & 0444u) >> 2);

  Installed installed{verified.envelope, options.channel, {}, {}};
  if (!*marks_kept) installed.no_exec_marks = true;
  installed.files.reserve(manifest.files.size());
  platform::FolderWalk walk(plan.game_folder);
  for (const content::FileEntry& file : manifest.files) {
    auto parent = walk.parent_of(file.path, false);
    if (!parent) return std::unexpected(content::walk_error(file.path, parent.error()));
    if (!*parent) continue;
    const std::string_view leaf = platform::FolderWalk::leaf(file.path);
    // A build for this platform marks the files to run; without the mark the
    // game cannot start, and a file the build does not mark loses one it
    // has. A file kept from the last build (or a repair's, whose content
    // matched) is set too: its mode may differ. Setting the mark changes
    // neither size nor time, so the record below still holds. On a drive
    // that keeps no marks a stray one harms nothing and clearing it cannot
    // work (or is refused); the program's is still asked for, and its
    // refusal is left to the start to report.
    auto info = (*parent)->info(leaf);
    const bool is_file = info && info->kind == platform::EntryKind::File;
    const bool exec = file.mode == content::FileMode::Exec;
    // The game's own saves and settings (its mutable files) keep the modes
    // the player gave them, but for the mark.
    if (*marks_kept && is_file && !content::is_mutable(manifest, file.path)) {
      const unsigned wanted = exec ? program_mode : data_mode;
      if (info->mode != wanted) {
        // Only the mark decides whether the game runs: the other bits of a
        // file that only its owner may change (a library shared with another
        // user) stay as they are.
        if (auto ec = (*parent)->set_mode(leaf, wanted); ec && info->executable != exec)
          return std::unexpected(content::io_error((*parent)->path_of(leaf), ec));
      }
    } else if (exec && !(is_file && info->executable)) {
      if (auto ec = (*parent)->make_executable(leaf); ec && *marks_kept)
        return std::unexpected(content::io_error((*parent)->path_of(leaf), ec));
    } else if (!exec && is_file && info->executable && *marks_kept) {
      if (auto ec = (*parent)->clear_executable(leaf); ec)
        return std::unexpected(content::io_error((*parent)->path_of(leaf), ec));
    }
    if (info && info->kind != platform::EntryKind::Missing)
      installed.files.push_back({file.path, info->size, info->mtime_ns});
  }
  installed.installed_at = base::utc_now_text();
  // The files went into the folder this install holds. Should its path name
  // another one now (moved away, a link put in its place), a record saying
  // "installed" would describe a folder the client no longer finds there.
  if (auto st = game_folder_in_place(plan); !st) return std::unexpected(st.error());
  if (auto st = write_record(plan, kInstalledFileName, installed_to_json(installed)); !st) {
    return std::unexpected(st.error());
  }
  if (auto ec = plan.state_folder.remove_file(kPendingFileName); ec) {
    return std::unexpected(content::io_error(plan.state_folder.path_of(kPendingFileName), ec));
  }
  (void)plan.state_folder.remove_tree(kStagingDirName);
  (void)plan.state_folder.remove_file(kKeptFileName);
  remove_left_temporaries(plan.state_folder);
  // Looked at once more after the last step the install takes through its
  // handles: a swap after this look is one the caller's "installed" can no
  // longer be kept from.
  if (auto st = game_folder_in_place(plan); !st) return std::unexpected(st.error());

  InstallReport out;
  out.build_id = manifest.build_id;
  out.version = manifest.version;
  out.files_written = plan.to_fetch.size();
  out.files_unchanged = plan.files_unchanged;
  out.files_removed = files_removed;
  out.chunks_downloaded = shared.chunks_downloaded.load();
  out.bytes_downloaded = shared.bytes_downloaded.load();
  out.chunks_reused = shared.chunks_reused.load();
  out.bytes_reused = shared.bytes_reused.load();
  out.bytes_resumed = plan.bytes_resumed;
  out.bytes_total = w;
  out.kind = plan.kind;
  return out;
}

}  // namespace detail
}  // namespace velmarix::install
