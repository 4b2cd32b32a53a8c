#pragma once
// The inside of install_build, shared by its three phases: planning
// (install.cpp), the transfer workers (install_workers.cpp) and completion
// (install_completion.cpp). Not part of the library's interface.
//
// The plan is built and owned by the calling thread. During the transfer the
// workers read it concurrently without a lock (it does not change then) and
// write only into WorkerShared's atomics and its mutex-guarded first error.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/chunk_source.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "content/manifest.hpp"
#include "base/time_text.hpp"
#include "content/hash_file.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/mutex.hpp"

namespace velmarix::install::detail {

// One file of the new build that must be written; its position in the plan's
// list is its staging slot.
struct FileToFetch {
  std::size_t file_index = 0;
  std::filesystem::path target;
};

// Bytes [chunk_offset, chunk_offset + len) of a chunk's content go to
// file_offset in the staging file of `slot`.
struct ChunkDestination {
  std::size_t slot = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t chunk_offset = 0;
  std::uint64_t len = 0;
};

// A whole copy of a chunk inside a file of the previous build.
struct LocalCopy {
  std::filesystem::path path;
  std::uint64_t offset = 0;
};

// Every step that writes (staging, placing, removing, marking, records) goes
// through the handles below, opened from the game folder down without
// following a link: a folder swapped for a link meanwhile cannot send a write
// outside the game folder. The paths name the same folders, for messages and
// for the reads of planning.
struct InstallPlan {
  std::filesystem::path dir;
  std::filesystem::path state;
  std::filesystem::path staging;
  platform::Folder game_folder;
  platform::Folder state_folder;    // open once the bookkeeping folder exists
  platform::Folder staging_folder;  // open from start_bookkeeping on
  InstallKind kind = InstallKind::Fresh;
  std::optional<content::Manifest> previous;
  InstalledFileIndex previous_files;
  // Paths of the previous build that a verify or a start found damaged: their
  // records no longer say the file is unchanged, so they are read.
  std::unordered_set<std::string> damaged;
  // The build an interrupted install was placing when it is neither this
  // build nor the installed one: what it placed goes before this one starts.
  std::optional<content::Manifest> interrupted;

  std::vector<FileToFetch> to_fetch;
  // Staging files are opened where a range is written, not held for the
  // whole transfer: a build may have more files than the process may keep
  // open (a desktop's soft limit is often 1,024).
  std::vector<std::filesystem::path> staging_paths;  // by slot, for messages
  std::vector<std::string> staging_names;            // by slot, inside staging_folder
  // The staging file each slot's hash was checked on, as it was then:
  // placing moves that file, unchanged, and no other into the game folder.
  std::vector<platform::EntryState> staged;
  std::vector<std::vector<ChunkDestination>> destinations;  // by chunk index
  std::unordered_map<std::string, LocalCopy> local_copies;  // by chunk hash
  std::vector<std::uint32_t> needed;                        // chunk indices with destinations, ascending
  std::vector<std::uint64_t> slot_bytes;                    // bytes the workers write into each slot

  std::uint64_t files_unchanged = 0;
  std::uint64_t bytes_resumed = 0;
  std::uint64_t bytes_total = 0;
};

struct WorkerShared {
  const content::Manifest& manifest;
  const InstallPlan& plan;
  content::ChunkSource& source;
  const InstallOptions& options;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> abort{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> chunks_downloaded{0};
  std::atomic<std::uint64_t> bytes_downloaded{0};
  std::atomic<std::uint64_t> chunks_reused{0};
  std::atomic<std::uint64_t> bytes_reused{0};

  platform::Mutex error_mutex;
  std::optional<content::DepotError> first_error GUARDED_BY(error_mutex);

  // Bytes still to write per slot. The worker that writes a slot's last range
  // flushes that file at once, so the disk works while the transfer goes on;
  // each element of `flushed` and `flush_errors` is written by that one worker
  // only and read after the workers were joined.
  std::unique_ptr<std::atomic<std::uint64_t>[]> remaining;
  std::vector<std::uint8_t> flushed;
  std::vector<std::error_code> flush_errors;
  // The worker that writes a slot's last range also reads the file back and
  // hashes it, while the transfer goes on and its pages are still in memory,
  // noting the file's state just before: the check after the transfer takes
  // that hash for a file it finds in the same state instead of reading it all
  // again. Written by that one worker only (an empty hash: not read back),
  // read after the workers were joined.
  std::vector<std::string> hashes;
  std::vector<platform::EntryState> hashed_states;

  WorkerShared(const content::Manifest& m, const InstallPlan& p, content::ChunkSource& s, const InstallOptions& o);

  // The first error stored wins; later ones, and a later cancel, are dropped.
  void fail(content::DepotError error);
};

bool cancel_requested(const InstallOptions& options);
void report(const InstallOptions& options, InstallProgress progress);

std::size_t worker_count(std::size_t requested, std::size_t needed_chunks);
void run_install_workers(WorkerShared& shared);

// What file_in_the_way found about the files it judged, by build path.
using FilesInTheWay = std::unordered_map<std::string, bool>;

// The build path of a parent of `build_path` that is a file of the previous
// build by content, standing where the new build needs a folder; nothing when
// no file blocks the path. A file there that is not the previous build's (the
// player changed it, or no build named it; without a previous build, any)
// refuses the install: nothing of the player's is deleted to make way.
// `judged` carries the judgements from one path to the next.
content::Result<std::optional<std::string>> file_in_the_way(const InstallPlan& plan, std::string_view build_path,
                                                            FilesInTheWay& judged);

// The refusal of a folder standing where the build has a file and holding
// something that is not the previous build's: the folder, not a file of the
// build, is what is wrong, and no repair changes it. It names `theirs` (the
// first of the `count` entries in it that are not the build's; none when
// they are not known) and the way out: move them, then run the operation
// again.
content::DepotError folder_in_the_way(const InstallPlan& plan, std::string_view build_path,
                                      const std::vector<std::string>& theirs = {}, std::size_t count = 0);

// The refusal of a file that is not the previous build's standing where the
// build has a folder, named with the way out.
content::DepotError file_of_the_players(const InstallPlan& plan, std::string_view build_path);

// What the previous build left where the new build needs the other kind: its
// files in the place of a parent folder or inside a folder in the place of a
// file, and the folders that removing them empties.
struct KindChanges {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// Judges every file still to write: anything else in the way refuses the
// install (folder_in_the_way). Planning asks before anything is downloaded,
// placing again before anything is removed.
content::Result<KindChanges> find_kind_changes(const InstallPlan& plan, const content::Manifest& manifest);

// Removes what find_kind_changes found, from the game folder's handle down.
// Returns the number of the previous build's files removed.
content::Result<std::uint64_t> clear_kind_changes(const InstallPlan& plan, KindChanges changes);

// The failure to open a staging file to write it in place: one given another
// name since planning judged it is said to be so (open_write refuses it);
// any other failure is Io with the staging path.
content::DepotError staging_open_failed(const InstallPlan& plan, const content::Manifest& manifest, std::size_t slot,
                                        std::error_code ec);

// Writes a record into the bookkeeping folder through its handle. That folder
// must still be the game folder's `.velmarix` before the write and after it:
// one moved away (a link put in its place, say) fails the install instead of
// leaving its records in a folder the game folder no longer has.
content::Status write_record(const InstallPlan& plan, std::string_view name, std::string_view json);

// The game folder's path still leads to the folder the install holds (as the
// path resolved when the install opened it). Otherwise Other, saying that the
// game folder moved: nothing is wrong with the files, which went into the
// folder the install holds, wherever it stands now.
content::Status game_folder_in_place(const InstallPlan& plan);

content::Result<InstallReport> complete_install(InstallPlan& plan, WorkerShared& shared,
                                                const content::VerifiedManifest& manifest,
                                                const InstallOptions& options);

}  // namespace velmarix::install::detail
