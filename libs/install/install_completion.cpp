// The last phase of install_build: make the staging files durable, prove each
// against the manifest, move them into the game folder, remove what the new
// build no longer has and record the result.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "install/install_engine.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"
#include "platform/processors.hpp"

namespace velmarix::install {

namespace fs = std::filesystem;

std::unordered_set<std::string> new_path_set(const std::vector<content::FileEntry>& files) {
  std::unordered_set<std::string> set;
  set.reserve(files.size());
  for (const auto& f : files) set.insert(base::to_lower(f.path));
  return set;
}

void remove_empty_parents(const fs::path& root, const fs::path& removed) {
  const fs::path base = root.lexically_normal();
  fs::path folder = removed.parent_path();
  for (;;) {
    if (folder.empty() || !folder.has_relative_path()) return;
    const fs::path norm = folder.lexically_normal();
    if (norm == base) return;
    auto rel = norm.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return;
    std::error_code ec;
    // Removing a folder that still holds anything fails, which ends the walk.
    if (!fs::remove(folder, ec) || ec) return;
    folder = folder.parent_path();
  }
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
      auto file = platform::File::open_write_existing(plan.staging_paths[slot]);
      ec = file ? file->flush_data() : file.error();
      if (file && !ec) ec = file->close();
    }
    if (ec) return std::unexpected(content::io_error(plan.staging_paths[slot], ec));
  }
  return {};
}

// Hashes every staging file against the manifest, several at once (they were
// just written, so this reads mostly from memory). The outcome is the one a
// pass in slot order would give: the first slot that was cancelled, failed to
// read or does not match decides.
content::Status verify_staging(const InstallPlan& plan, const content::Manifest& manifest, const InstallOptions& options) {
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
      auto hash = content::hash_file(plan.staging_paths[slot]);
      if (!hash) {
        errors[slot] = std::move(hash.error());
        outcomes[slot] = Outcome::Failed;
        stop.store(true);
      } else if (*hash != manifest.files[plan.to_fetch[slot].file_index].hash) {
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
        (void)platform::remove_file(plan.staging_paths[slot]);
        return std::unexpected(content::integrity_error("`" + file.path + "` does not match the manifest after download"));
      }
    }
  }
  return {};
}

// A target the player made read-only must not stop the update: where the
// system refuses to replace it, it is deleted (read-only or not) and the
// rename tried once more.
std::error_code place_one(const fs::path& staged, const fs::path& target) {
  auto ec = platform::rename_replace(staged, target);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    if (!platform::remove_file(target)) ec = platform::rename_replace(staged, target);
  }
  return ec;
}

content::Status place_files(const InstallPlan& plan, const content::Manifest& manifest) {
  std::set<fs::path> folders;  // that received a file
  for (std::size_t slot = 0; slot < plan.to_fetch.size(); ++slot) {
    const content::FileEntry& file = manifest.files[plan.to_fetch[slot].file_index];
    auto target = content::resolve_in_root(plan.dir, file.path);
    if (!target) return std::unexpected(target.error());
    if (auto st = content::create_parent_dirs(*target); !st) return std::unexpected(st.error());
    if (content::is_link(*target)) {
      // Remove the link itself, never what it points to.
      if (platform::remove_file(*target)) {
        std::error_code ec;
        if (!fs::remove(*target, ec) || ec) return std::unexpected(content::io_error(*target, ec));
      }
    } else if (std::error_code ec; fs::is_directory(*target, ec)) {
      return std::unexpected(content::integrity_error("`" + file.path + "` is a folder on disk but a file in the build"));
    }
    if (auto ec = place_one(plan.staging_paths[slot], *target); ec) return std::unexpected(content::io_error(*target, ec));
    folders.insert(target->parent_path());
  }
  // installed.json is written next and says these files are in place: the
  // renames must be on the disk before it is.
  for (const auto& folder : folders) {
    if (auto ec = platform::sync_folder(folder); ec) return std::unexpected(content::io_error(folder, ec));
  }
  return {};
}

// Files of the previous build that the new one does not have. A mutable file
// the player changed is theirs and stays, as an uninstall would keep it.
std::uint64_t remove_old_files(const InstallPlan& plan, const content::Manifest& manifest) {
  if (!plan.previous) return 0;
  const auto keep = new_path_set(manifest.files);
  std::unordered_map<std::string, const content::FileEntry*> by_lower;  // only built when a case changed
  std::uint64_t removed = 0;
  for (const content::FileEntry& old : plan.previous->files) {
    auto target = content::resolve_in_root(plan.dir, old.path);
    if (keep.contains(base::to_lower(old.path))) {
      // Only the letter case changed. Where the file system tells cases
      // apart, the old name is a file of its own that nothing would record
      // any more; where it does not, it is the new file itself.
      if (content::find_file(manifest, old.path) || !target) continue;
      if (by_lower.empty()) {
        for (const auto& f : manifest.files) by_lower.emplace(base::to_lower(f.path), &f);
      }
      auto now = content::resolve_in_root(plan.dir, by_lower.at(base::to_lower(old.path))->path);
      std::error_code ec;
      if (!now || std::filesystem::equivalent(*target, *now, ec) || ec) continue;
    }
    if (!target || !platform::file_info(*target)) continue;
    if (content::is_mutable(*plan.previous, old.path)) {
      auto rec = plan.previous_files.find(old.path);
      if (!matches_record(*target, rec == plan.previous_files.end() ? nullptr : &rec->second)) continue;
    }
    if (platform::remove_file(*target)) continue;
    ++removed;
    remove_empty_parents(plan.dir, *target);
  }
  return removed;
}

}  // namespace

content::Result<InstallReport> complete_install(InstallPlan& plan, WorkerShared& shared, const content::VerifiedManifest& verified,
                                       const InstallOptions& options) {
  const content::Manifest& manifest = verified.manifest;
  const std::uint64_t w = plan.bytes_total;

  if (auto st = flush_staging(plan, shared); !st) return std::unexpected(st.error());
  {
    std::lock_guard lock(shared.error_mutex);
    if (shared.first_error) return std::unexpected(*shared.first_error);
  }
  report(options, {w, w, shared.bytes_downloaded.load(), InstallStage::Verifying});
  if (auto st = verify_staging(plan, manifest, options); !st) return std::unexpected(st.error());
  report(options, {w, w, shared.bytes_downloaded.load(), InstallStage::Placing});

  // From here on the game folder changes; a cancel no longer stops the call.
  auto cleared = clear_kind_changes(plan, manifest);
  if (!cleared) return std::unexpected(cleared.error());
  if (auto st = place_files(plan, manifest); !st) return std::unexpected(st.error());
  const std::uint64_t files_removed = *cleared + remove_old_files(plan, manifest);

  Installed installed{verified.envelope, options.channel, {}, {}};
  installed.files.reserve(manifest.files.size());
  for (const content::FileEntry& file : manifest.files) {
    auto target = content::resolve_in_root(plan.dir, file.path);
    if (!target) return std::unexpected(target.error());
    // A build for this platform marks the files to run; without the mark the
    // game cannot start. Marking changes neither size nor time, so the record
    // below still holds. A file kept from the last build is marked too: its
    // content matched, its mode may not have.
    if (file.mode == content::FileMode::Exec) {
      if (auto ec = platform::make_executable(*target); ec) return std::unexpected(content::io_error(*target, ec));
    }
    if (auto info = platform::file_info(*target)) installed.files.push_back({file.path, info->size, info->mtime_ns});
  }
  installed.installed_at = base::utc_now_text();
  if (auto st = content::write_file_atomic(plan.state / kInstalledFileName, installed_to_json(installed)); !st) {
    return std::unexpected(st.error());
  }
  const auto pending_path = plan.state / kPendingFileName;
  if (auto ec = platform::remove_file(pending_path); ec) return std::unexpected(content::io_error(pending_path, ec));
  (void)platform::remove_tree(plan.staging);
  (void)platform::remove_file(plan.state / kKeptFileName);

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
