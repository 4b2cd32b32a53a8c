// install_build and its planning phase: the checks on the folder, the
// bookkeeping written before any content is touched, and the plan of which
// files stay, which are written, where every chunk goes and what can be
// resumed or copied locally.

#include "install/install.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/blake3.hpp"
#include "install/install_engine.hpp"
#include "install/install_records.hpp"
#include "install/interrupted_build.hpp"
#include "content/paths.hpp"

namespace velmarix::install {
namespace detail {

bool cancel_requested(const InstallOptions& options) { return options.cancel && options.cancel->load(); }

void report(const InstallOptions& options, InstallProgress progress) {
  if (options.progress) options.progress(progress);
}

}  // namespace detail

namespace {

using detail::InstallPlan;
namespace fs = std::filesystem;

constexpr std::uint64_t kMinSpaceMargin = 64ull * 1024 * 1024;

std::error_code create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec;
}

content::DepotError cancelled() { return content::DepotError::Cancelled{}; }

std::string staging_name(std::size_t file_index) { return std::to_string(file_index) + ".vpart"; }

// The bytes written so far into the staging files of a staging folder that
// belongs to the manifest's build: the blocks each staging file of the right
// length holds (created at full length, a file holds blocks only where ranges
// were written).
std::uint64_t staged_in(const platform::Folder& staging, const content::Manifest& manifest) {
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < manifest.files.size(); ++index) {
    auto info = staging.info(staging_name(index));
    if (info && info->kind == platform::EntryKind::File && info->size == manifest.files[index].size) {
      total += std::min(info->size, info->allocated);
    }
  }
  return std::min(total, manifest.install_size);
}

content::DepotError refused(const fs::path& dir, std::string reason) {
  return content::DepotError::RefusedLocation{dir, std::move(reason)};
}

// A temporary file that a write of the record `name` left in a crash: its
// own name, or the one fixed name that earlier clients used.
bool is_own_temporary(std::string_view entry, std::string_view name) {
  return content::is_temporary_of(entry, name) || entry == std::string(name) + ".tmp";
}

// Whether a staging folder holds nothing but what an install puts there: its
// journal, the journal's temporary file and the partly written files.
bool is_own_staging(const platform::Folder& state) {
  auto staging = state.open_folder(kStagingDirName);
  if (!staging) return false;
  auto names = staging->list();
  if (!names) return false;
  return std::ranges::all_of(*names, [](const platform::FolderEntry& entry) {
    if (entry.kind != platform::EntryKind::File) return false;
    const std::string_view name = entry.name;
    if (name == kJournalFileName || is_own_temporary(name, kJournalFileName)) return true;
    constexpr std::string_view suffix = ".vpart";
    if (!name.ends_with(suffix) || name.size() == suffix.size()) return false;
    return std::ranges::all_of(name.substr(0, name.size() - suffix.size()),
                               [](char c) { return c >= '0' && c <= '9'; });
  });
}

// A bookkeeping folder that holds only what the client itself writes there:
// records and their temporary files (regular files, never links or folders)
// and a staging folder of its own. Nothing else in it can be the player's.
bool is_own_bookkeeping(const platform::Folder& state) {
  auto names = state.list();
  if (!names) return false;
  return std::ranges::all_of(*names, [&](const platform::FolderEntry& entry) {
    if (entry.name == kStagingDirName) return entry.kind == platform::EntryKind::Folder && is_own_staging(state);
    if (entry.kind != platform::EntryKind::File) return false;
    if (entry.name == kMarksProbeName) return true;
    return std::ranges::any_of(std::array{kPendingFileName, kInstalledFileName, kKeptFileName},
                               [&](std::string_view name) {
      return entry.name == name || is_own_temporary(entry.name, name);
    });
  });
}

// A folder that no record gives to this game is the client's to install into
// only when nothing of anyone else can be in it: it is empty, or it holds the
// client's own bookkeeping folder and nothing else (an install stopped before
// its pending record was in place). Files beside the bookkeeping folder may be
// the player's, whatever the bookkeeping folder holds: the install would
// overwrite the one at a game path and a later uninstall delete it.
bool is_free_for_install(const platform::Folder& state, const std::vector<platform::FolderEntry>& names) {
  if (names.empty()) return true;
  return names.size() == 1 && names.front().name == kStateDirName &&
         names.front().kind == platform::EntryKind::Folder && state.is_open() && is_own_bookkeeping(state);
}

// The entries of a folder the install refuses, as the player would look for
// them: a few by name (a folder with a trailing '/'), then how many more;
// the client's own bookkeeping folder is not named.
std::string named_entries(std::vector<platform::FolderEntry> names) {
  std::erase_if(names, [](const platform::FolderEntry& entry) { return entry.name == kStateDirName; });
  std::ranges::sort(names, {}, &platform::FolderEntry::name);
  constexpr std::size_t kNamed = 3;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += names[i].name;
    if (names[i].kind == platform::EntryKind::Folder) text += '/';
  }
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

// Everything the install finds wrong with the game folder before it downloads
// is a refusal of the folder: it is the folder that must change, and a repair
// would meet the same refusal.
content::DepotError replaced_by_link(const InstallPlan& plan, std::string_view what) {
  return refused(plan.dir, "the " + std::string(what) + " folder was replaced by a link");
}

// The bookkeeping folder from the game folder's handle; stays closed when
// there is none yet (or a file stands in its place, which holds no record).
content::Status open_state(InstallPlan& plan) {
  auto state = plan.game_folder.open_folder(kStateDirName);
  if (state) {
    plan.state_folder = std::move(*state);
    return {};
  }
  if (state.error() == std::errc::too_many_symbolic_link_levels) {
    return std::unexpected(replaced_by_link(plan, ".velmarix"));
  }
  if (state.error() == std::errc::no_such_file_or_directory || state.error() == std::errc::not_a_directory) return {};
  return std::unexpected(content::io_error(plan.state, state.error()));
}

// Whether the staging folder is the one an interrupted run of this build
// left: its journal names the build, and the install resumes from it.
bool is_staging_of(const platform::Folder& staging, const content::Manifest& manifest) {
  auto journal = read_journal_at(staging);
  return journal && *journal && (*journal)->build_id == manifest.build_id;
}

// A folder standing in a staging folder that is kept for resuming, where the
// install writes its journal or a staging file: removing a file there, as the
// install does first, cannot clear it. (A staging folder of another build goes
// whole, with whatever stands in it.)
std::optional<std::string> folder_in_staging(const platform::Folder& state, const content::Manifest& manifest) {
  auto staging = state.open_folder(kStagingDirName);
  if (!staging || !is_staging_of(*staging, manifest)) return std::nullopt;
  auto names = staging->list();
  if (!names) return std::nullopt;
  const std::string where = std::string(kStateDirName) + "/" + std::string(kStagingDirName) + "/";
  const std::string journal_tmp = std::string(kJournalFileName) + ".tmp";
  for (const auto& entry : *names) {
    if (entry.kind != platform::EntryKind::Folder) continue;
    if (entry.name == journal_tmp) {
      return "a folder stands at " + where + journal_tmp + ", where the install writes its journal";
    }
    std::size_t index = 0;
    const auto digits = entry.name.substr(0, entry.name.find('.'));
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec == std::errc{} && index < manifest.files.size() && entry.name == staging_name(index)) {
      return "a folder stands at " + where + entry.name + ", where the install stages `" + manifest.files[index].path +
             "`";
    }
  }
  return std::nullopt;
}

// The paths the install writes in the bookkeeping folder, looked at before
// anything is written: a link at the staging folder's name, or a folder where
// a record's temporary file goes (which writing the record cannot clear away:
// a pending record that could never be written, an installed record failing
// after the whole build was placed), or where a resumed staging folder's
// journal or staging file goes.
content::Status check_bookkeeping_paths(const InstallPlan& plan, const content::Manifest& manifest) {
  if (!plan.state_folder.is_open()) return {};
  auto staging = plan.state_folder.info(kStagingDirName);
  if (staging && staging->kind == platform::EntryKind::Link) return std::unexpected(replaced_by_link(plan, "staging"));
  for (const auto record : {kPendingFileName, kInstalledFileName}) {
    const std::string tmp = std::string(record) + ".tmp";
    auto info = plan.state_folder.info(tmp);
    if (info && info->kind == platform::EntryKind::Folder) {
      return std::unexpected(refused(plan.dir, "a folder stands at " + std::string(kStateDirName) + "/" + tmp +
                                                   ", where the install writes its record"));
    }
  }
  if (auto reason = folder_in_staging(plan.state_folder, manifest)) return std::unexpected(refused(plan.dir, *reason));
  return {};
}

// Steps up to the decision of the previous build and the kind.
content::Status inspect_folder(InstallPlan& plan, const content::Manifest& manifest) {
  if (auto ec = create_dirs(plan.dir); ec) return std::unexpected(content::io_error(plan.dir, ec));
  auto game = platform::Folder::open(plan.dir);
  if (!game) return std::unexpected(content::io_error(plan.dir, game.error()));
  plan.game_folder = std::move(*game);
  if (auto st = open_state(plan); !st) return st;

  std::optional<Installed> installed;
  std::optional<Pending> pending;
  std::optional<Kept> kept;
  if (plan.state_folder.is_open()) {
    auto i = read_installed_at(plan.state_folder);
    if (!i) return std::unexpected(i.error());
    auto p = read_pending_at(plan.state_folder);
    if (!p) return std::unexpected(p.error());
    installed = std::move(*i);
    pending = std::move(*p);
    // A kept record that cannot be read names no game: the folder is judged
    // as if it had none.
    if (auto k = read_kept_at(plan.state_folder)) kept = std::move(*k);
  }

  // An unfinished install of another game owns the files in this folder that
  // are not recorded anywhere else; building over it would orphan them.
  std::optional<content::Manifest> pending_build;
  if (pending) {
    auto pending_manifest = content::parse_manifest(pending->envelope.manifest);
    if (!pending_manifest) return std::unexpected(pending_manifest.error());
    if (pending_manifest->game_id != manifest.game_id) {
      return std::unexpected(refused(plan.dir, "another game's unfinished install is in this folder"));
    }
    if (pending_manifest->build_id != manifest.build_id) pending_build = std::move(*pending_manifest);
  }

  if (installed) {
    auto previous = content::parse_manifest(installed->envelope.manifest);
    if (!previous) return std::unexpected(previous.error());
    if (previous->game_id != manifest.game_id) {
      return std::unexpected(refused(plan.dir, "another game is installed in this folder"));
    }
    plan.kind = previous->build_id == manifest.build_id ? InstallKind::SameBuild : InstallKind::Update;
    plan.previous = std::move(*previous);
    plan.previous_files = index_installed_files(installed->files);
    plan.damaged.insert(installed->damaged.begin(), installed->damaged.end());
    // An interrupted repair placed the installed build's own files, which
    // the update removes as it removes the installed build's.
    if (pending_build && pending_build->build_id != plan.previous->build_id)
      plan.interrupted = std::move(pending_build);
    return {};
  }
  plan.interrupted = std::move(pending_build);
  plan.kind = InstallKind::Fresh;
  if (pending || (kept && kept->game_id == manifest.game_id)) return {};

  auto names = plan.game_folder.list();
  if (!names) return std::unexpected(content::io_error(plan.dir, names.error()));
  // Another game's kept record leaves the folder to that game.
  if (!kept && is_free_for_install(plan.state_folder, *names)) return {};
  std::string reason = "the folder is not empty and is not a Velmarix install";
  if (auto named = named_entries(std::move(*names)); !named.empty()) reason += ": it holds " + named;
  return std::unexpected(refused(plan.dir, std::move(reason)));
}

// What an interrupted run of this build already staged, looked at before the
// bookkeeping is started: nothing without a staging folder of this build.
std::uint64_t staged_before(const InstallPlan& plan, const content::Manifest& manifest) {
  if (!plan.state_folder.is_open()) return 0;
  auto staging = plan.state_folder.open_folder(kStagingDirName);
  if (!staging || !is_staging_of(*staging, manifest)) return 0;
  return staged_in(*staging, manifest);
}

// pending.json first, then the staging folder with a journal naming this build.
// Returns whether the existing staging folder was kept for resuming.
content::Result<bool> start_bookkeeping(InstallPlan& plan, const content::VerifiedManifest& verified,
                                        const InstallOptions& options) {
  if (!plan.state_folder.is_open()) {
    auto state = plan.game_folder.create_folder(kStateDirName);
    if (!state) {
      if (state.error() == std::errc::too_many_symbolic_link_levels)
        return std::unexpected(replaced_by_link(plan, ".velmarix"));
      return std::unexpected(content::io_error(plan.state, state.error()));
    }
    plan.state_folder = std::move(*state);
  }
  Pending pending{verified.envelope, options.channel, base::utc_now_text()};
  if (auto st = detail::write_record(plan, kPendingFileName, pending_to_json(pending)); !st) {
    return std::unexpected(st.error());
  }

  auto staging = plan.state_folder.open_folder(kStagingDirName);
  if (!staging && staging.error() == std::errc::too_many_symbolic_link_levels) {
    return std::unexpected(replaced_by_link(plan, "staging"));
  }
  const bool reuse = staging && is_staging_of(*staging, verified.manifest);
  if (reuse) {
    plan.staging_folder = std::move(*staging);
  } else {
    if (auto ec = plan.state_folder.remove_tree(kStagingDirName); ec) {
      return std::unexpected(content::io_error(plan.staging, ec));
    }
    auto created = plan.state_folder.create_folder(kStagingDirName);
    if (!created) {
      if (created.error() == std::errc::too_many_symbolic_link_levels)
        return std::unexpected(replaced_by_link(plan, "staging"));
      return std::unexpected(content::io_error(plan.staging, created.error()));
    }
    plan.staging_folder = std::move(*created);
  }
  if (auto st = content::write_file_atomic(plan.staging_folder, kJournalFileName,
                                           journal_to_json({verified.manifest.build_id}));
      !st) {
    return std::unexpected(st.error());
  }
  return reuse;
}

// Which files of the new build are already correct on disk.
content::Status plan_files(InstallPlan& plan, const content::Manifest& manifest, const InstallOptions& options) {
  detail::FilesInTheWay in_the_way;
  for (std::size_t index = 0; index < manifest.files.size(); ++index) {
    const content::FileEntry& file = manifest.files[index];
    if (detail::cancel_requested(options)) return std::unexpected(cancelled());
    auto target = content::resolve_in_root(plan.dir, file.path);
    if (!target) {
      // A file of the previous build where this build has a folder goes when
      // the files are placed; until then this file cannot be on disk.
      auto blocking = detail::file_in_the_way(plan, file.path, in_the_way);
      if (!blocking) return std::unexpected(blocking.error());
      if (!*blocking) return std::unexpected(target.error());
      plan.to_fetch.push_back({index, plan.dir / fs::path(file.path)});
      continue;
    }

    const bool is_mut = content::is_mutable(manifest, file.path);
    bool stays = false;
    if (plan.previous) {
      const content::FileEntry* old = content::find_file(*plan.previous, file.path);
      if (old && old->hash == file.hash) {
        // A mutable file belongs to the player once installed, but only while
        // it is there: one the player deleted is written again.
        if (is_mut) {
          stays = regular_file_stamp(*target).has_value();
        } else if (!options.deep_verify && (plan.damaged.empty() || !plan.damaged.contains(file.path))) {
          auto rec = plan.previous_files.find(file.path);
          stays = matches_record(*target, rec == plan.previous_files.end() ? nullptr : &rec->second);
        }
      }
    } else if (is_mut) {
      stays = regular_file_stamp(*target).has_value();
    }
    if (!stays && is_file_of_size(*target, file.size)) {
      auto hash = content::hash_file(*target);
      if (!hash) return std::unexpected(hash.error());
      stays = *hash == file.hash;
    }
    if (stays) {
      ++plan.files_unchanged;
    } else {
      plan.to_fetch.push_back({index, std::move(*target)});
    }
  }
  for (const auto& entry : plan.to_fetch) plan.bytes_total += manifest.files[entry.file_index].size;
  return {};
}

// A fresh staging file of the file's full length, so that workers can write
// its ranges at fixed offsets in any order. Whatever stood at the name goes.
content::Status create_at_length(const platform::Folder& staging, const std::string& name, std::uint64_t size) {
  const auto path = staging.path_of(name);
  auto info = staging.info(name);
  if (!info || info->kind != platform::EntryKind::Missing) {
    if (auto ec = staging.remove_file(name); ec) return std::unexpected(content::io_error(path, ec));
  }
  auto file = staging.create_new(name);
  if (!file) return std::unexpected(content::io_error(path, file.error()));
  if (auto ec = file->set_size(size); ec) return std::unexpected(content::io_error(path, ec));
  if (auto ec = file->close(); ec) return std::unexpected(content::io_error(path, ec));
  return {};
}

// The staging file of an interrupted run at `name`, open for its read-back,
// when it may be resumed: a regular file of the file's length that has no
// other name and is the user's own, as the file opened here says, not a look
// at the name before. A staging file linked elsewhere (a copy made with hard
// links, a snapshot of a paused install, a folder taken back) shares its bytes
// with a file outside the game folder, which the workers' writes in place
// would reach and placing would make the game's; it is made afresh instead.
std::optional<platform::File> open_resumable(const platform::Folder& staging, const std::string& name,
                                             std::uint64_t size) {
  auto file = staging.open_read(name);
  if (!file) return std::nullopt;
  auto kind = file->kind();
  auto length = file->size();
  auto unshared = platform::is_unshared(*file);
  if (!kind || *kind != platform::EntryKind::File || !length || *length != size || !unshared || !*unshared) {
    return std::nullopt;
  }
  return std::move(*file);
}

// The space the staging files of an interrupted run already hold. A staging
// file is created at its full length without writing it, so its length says
// nothing: only the blocks the file system gave it are space already taken.
std::uint64_t staged_space(const InstallPlan& plan) {
  std::uint64_t total = 0;
  for (const auto& entry : plan.to_fetch) {
    auto info = plan.staging_folder.info(staging_name(entry.file_index));
    if (info && info->kind == platform::EntryKind::File) total += std::min(info->size, info->allocated);
  }
  return total;
}

content::Status check_free_space(const InstallPlan& plan) {
  const std::uint64_t w = plan.bytes_total;
  if (w == 0) return {};
  const std::uint64_t needed = w + std::max(w / 10, kMinSpaceMargin);
  auto free = platform::free_space(plan.dir);
  if (!free) return std::unexpected(content::io_error(plan.dir, free.error()));
  // Staging files left by an interrupted run already hold their share of the space.
  if (*free + staged_space(plan) < needed) return std::unexpected(content::DepotError::NoSpace{needed, *free});
  return {};
}

// Creates a staging file per file to write and lays out where each chunk goes;
// whole chunks already correct in a resumed staging file are left out.
content::Status open_staging(InstallPlan& plan, const content::Manifest& manifest, const InstallOptions& options,
                             bool resuming) {
  plan.destinations.assign(manifest.chunks.size(), {});
  plan.staging_paths.reserve(plan.to_fetch.size());
  plan.staging_names.reserve(plan.to_fetch.size());
  plan.staged.assign(plan.to_fetch.size(), {});
  plan.slot_bytes.assign(plan.to_fetch.size(), 0);
  std::vector<std::byte> buffer;
  for (std::size_t slot = 0; slot < plan.to_fetch.size(); ++slot) {
    if (detail::cancel_requested(options)) return std::unexpected(cancelled());
    const content::FileEntry& file = manifest.files[plan.to_fetch[slot].file_index];
    const auto name = staging_name(plan.to_fetch[slot].file_index);
    const auto path = plan.staging_folder.path_of(name);
    // Only the read-back of a resumed file is open here, and only for this
    // file: the workers open each staging file where they write it.
    std::optional<platform::File> reader;
    if (resuming) reader = open_resumable(plan.staging_folder, name, file.size);
    if (!reader) {
      if (auto st = create_at_length(plan.staging_folder, name, file.size); !st) return std::unexpected(st.error());
    }
    plan.staging_paths.push_back(path);
    plan.staging_names.push_back(name);

    std::uint64_t offset = 0;
    for (const content::Part& part : file.parts) {
      const content::ChunkEntry& chunk = manifest.chunks[part.chunk];
      bool resumed = false;
      if (reader && part.offset == 0 && part.len == chunk.size) {
        buffer.resize(part.len);
        auto got = reader->read_at(offset, buffer);
        if (!got) return std::unexpected(content::io_error(path, got.error()));
        if (*got == buffer.size() && base::blake3_hex(buffer) == chunk.hash) {
          plan.bytes_resumed += part.len;
          resumed = true;
        }
      }
      if (!resumed) {
        plan.destinations[part.chunk].push_back({slot, offset, part.offset, part.len});
        plan.slot_bytes[slot] += part.len;
      }
      offset += part.len;
    }
  }
  return {};
}

// Whole chunks inside the previous build's files, to copy instead of fetching.
void find_local_copies(InstallPlan& plan) {
  if (!plan.previous) return;
  const content::Manifest& previous = *plan.previous;
  for (const content::FileEntry& file : previous.files) {
    auto target = content::resolve_in_root(plan.dir, file.path);
    if (!target || content::is_link(*target) || !regular_file_stamp(*target)) continue;
    std::uint64_t offset = 0;
    for (const content::Part& part : file.parts) {
      const content::ChunkEntry& chunk = previous.chunks[part.chunk];
      if (part.offset == 0 && part.len == chunk.size) {
        plan.local_copies.try_emplace(chunk.hash, detail::LocalCopy{*target, offset});
      }
      offset += part.len;
    }
  }
}

content::Status announce(InstallPlan& plan, const content::Manifest& manifest, content::ChunkSource& source) {
  std::vector<std::string> hashes;
  for (std::uint32_t c = 0; c < plan.destinations.size(); ++c) {
    if (plan.destinations[c].empty()) continue;
    plan.needed.push_back(c);
    if (!plan.local_copies.contains(manifest.chunks[c].hash)) hashes.push_back(manifest.chunks[c].hash);
  }
  if (hashes.empty()) return {};
  return source.prepare(hashes);
}

}  // namespace

std::uint64_t staged_bytes(const fs::path& dir, const content::Manifest& manifest) {
  auto game = platform::Folder::open(dir);
  if (!game) return 0;
  auto state = game->open_folder(kStateDirName);
  if (!state) return 0;
  auto staging = state->open_folder(kStagingDirName);
  if (!staging) return 0;
  auto journal = read_journal_at(*staging);
  if (!journal || !*journal || (*journal)->build_id != manifest.build_id) return 0;
  return staged_in(*staging, manifest);
}

content::Result<InstallReport> install_build(const fs::path& dir, const content::VerifiedManifest& verified,
                                             content::ChunkSource& source, const InstallOptions& options) {
  const content::Manifest& manifest = verified.manifest;
  InstallPlan plan;
  plan.dir = dir;
  plan.state = dir / kStateDirName;
  plan.staging = plan.state / kStagingDirName;

  if (auto st = inspect_folder(plan, manifest); !st) return std::unexpected(st.error());
  if (auto st = check_bookkeeping_paths(plan, manifest); !st) return std::unexpected(st.error());
  // Before the pending record names this build, the last that knows what the
  // interrupted one placed: a kill on the way leaves it to the next run.
  if (plan.interrupted) {
    (void)remove_interrupted_files(plan.game_folder, *plan.interrupted, &manifest,
                                   plan.previous ? &*plan.previous : nullptr);
  }
  // Planning and checking a resumed staging folder read files back;
  // meanwhile the progress shows what is already staged rather than
  // starting from nothing.
  detail::report(options, {staged_before(plan, manifest), manifest.install_size, 0, InstallStage::Checking});

  if (auto st = plan_files(plan, manifest, options); !st) return std::unexpected(st.error());
  // A folder that placing would refuse refuses the install before anything is
  // downloaded, and before the pending record is written: the installed build
  // stays as it was, to be played until the player has cleared the way.
  if (auto changes = detail::find_kind_changes(plan, manifest); !changes) return std::unexpected(changes.error());
  auto resuming = start_bookkeeping(plan, verified, options);
  if (!resuming) return std::unexpected(resuming.error());
  if (auto st = check_free_space(plan); !st) return std::unexpected(st.error());
  if (auto st = open_staging(plan, manifest, options, *resuming); !st) return std::unexpected(st.error());
  find_local_copies(plan);
  source.watch_cancel(options.cancel);
  if (auto st = announce(plan, manifest, source); !st) return std::unexpected(st.error());

  detail::report(options, {plan.bytes_resumed, plan.bytes_total, 0, InstallStage::Downloading});
  detail::WorkerShared shared{manifest, plan, source, options};
  shared.done.store(plan.bytes_resumed);
  detail::run_install_workers(shared);
  return detail::complete_install(plan, shared, verified, options);
}

}  // namespace velmarix::install
