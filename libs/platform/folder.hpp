#pragma once
// Folder: an open handle on a folder, and every step an install takes inside
// it named relative to that handle. A walk from a game folder's handle down,
// one name at a time and never following a link, cannot be sent elsewhere by
// a process that swaps a folder on the way for a link while the walk goes on:
// a link met where a folder or file is expected fails the step (ELOOP) instead
// of being followed. Linux implementation in linux/folder.cpp.
//
// Every `name` is one entry of this folder: no '/' in it, not "." or "..";
// anything else fails with invalid_argument.
//
// Thread safety: a Folder is an immutable handle once opened; any number of
// threads may call its const members at once. Moving and destroying it need
// exclusive access.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

namespace velmarix::platform {

// Which entry a handle or a name refers to: equal ids are the same file or
// folder, whatever it is called now.
struct EntryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const EntryId&) const = default;
};

// A file as it is now: which entry, and the stamps that any write or
// change of its attributes moves on. A file found equal to an earlier state
// is the same file, unchanged since (short of an entry number reused within
// one tick of the file system's clock).
struct EntryState {
  EntryId id;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::uint64_t ctime_ns = 0;
  bool operator==(const EntryState&) const = default;
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder at `path`, the anchor of a walk: the path is taken as it
  // resolves now, links included (the caller chose and checked it; every step
  // below is relative to the handle). A file there fails with not_a_directory.
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  // The path this handle was reached by, for messages only: the folder may
  // have been moved since.
  const std::filesystem::path& path() const { return path_; }
  // `path() / name`, for messages.
  std::filesystem::path path_of(std::string_view name) const;

  // The folder `name` inside this one. A link there fails with
  // too_many_symbolic_link_levels, a file with not_a_directory, a missing
  // entry with no_such_file_or_directory.
  std::expected<Folder, std::error_code> open_folder(std::string_view name) const;
  // As open_folder, creating the folder first when nothing stands there.
  std::expected<Folder, std::error_code> create_folder(std::string_view name) const;

  // What `name` itself is, a link not followed; kind Missing (and no error)
  // when nothing stands there.
  std::expected<FileInfo, std::error_code> info(std::string_view name) const;
  std::expected<EntryId, std::error_code> entry_id(std::string_view name) const;
  // What `name` itself is and its state (as entry_state gives it for a handle
  // on it), looked at without opening it: a link is not followed, its kind is
  // Link. For a caller that only compares the state with one noted earlier,
  // an open and a close fewer.
  struct NamedState {
    EntryKind kind = EntryKind::Other;
    EntryState state;
  };
  std::expected<NamedState, std::error_code> state_of(std::string_view name) const;
  // The folder this handle holds, wherever it stands now.
  std::expected<EntryId, std::error_code> id() const;

  // Files, never through a link at `name` (ELOOP). open_read does not wait
  // for a writer when `name` is a named pipe; callers ask kind() before
  // reading. open_write's handle reads too, so that a writer can read back
  // what it wrote without opening the file again. open_write writes in place,
  // so it refuses a file whose bytes are not this name's alone, judged on the
  // file it opened (see is_unshared): one with another name (a hard link made
  // elsewhere) fails with too_many_links, one of another user with
  // operation_not_permitted.
  std::expected<File, std::error_code> open_read(std::string_view name) const;
  std::expected<File, std::error_code> open_write(std::string_view name) const;
  // Created afresh (fails with file_exists when anything stands there), for
  // writing; with `owner_only` readable by its owner alone from the start.
  std::expected<File, std::error_code> create_new(std::string_view name, bool owner_only = false) const;

  // The whole content of a small file, as read_small_file: nothing when
  // missing or when a file stands where this folder was; a link fails with
  // too_many_symbolic_link_levels, anything not a regular file with
  // not_supported (or is_a_directory for a folder), one longer than
  // `max_bytes` with file_too_large.
  std::expected<std::optional<std::string>, std::error_code> read_small_file(
      std::string_view name, std::uint64_t max_bytes = kNoSizeCap) const;

  // Moves `name` to `to_name` inside `to`, replacing a file there, in one
  // atomic step. The entry moves as it is: a link stays a link.
  std::error_code rename(std::string_view name, const Folder& to, std::string_view to_name) const;
  // As rename, but only when nothing stands at `to_name`: file_exists then,
  // and both entries stay as they were. Of two moves to one name at once,
  // exactly one succeeds. On a file system with neither a no-replace move
  // nor hard links (FUSE exFAT) a file is copied to a name created
  // exclusively instead: a reader may then see it before it is whole.
  std::error_code rename_new(std::string_view name, const Folder& to, std::string_view to_name) const;
  // Deletes a file or a link (never its target), also a read-only file.
  std::error_code remove_file(std::string_view name) const;
  // Deletes an empty folder.
  std::error_code remove_folder(std::string_view name) const;
  // Deletes `name` and everything below it without following a link; nothing
  // standing there is no error.
  std::error_code remove_tree(std::string_view name) const;
  // Lets whoever may read the file also run it (as make_executable); a link
  // fails with too_many_symbolic_link_levels.
  std::error_code make_executable(std::string_view name) const;
  // Lets nobody run the file: every execute bit goes. A link fails with
  // too_many_symbolic_link_levels.
  std::error_code clear_executable(std::string_view name) const;

  // Gives the file the permission bits `mode` (0777 of it: never a set-id
  // or sticky bit); a link fails with too_many_symbolic_link_levels.
  std::error_code set_mode(std::string_view name, unsigned mode) const;
  // The permission bits a file made here gets (0666 less the process's umask,
  // or what the folder's default access list gives), learnt by making the
  // scratch file `scratch` and removing it.
  std::expected<unsigned, std::error_code> new_file_mode(std::string_view scratch) const;

  // Whether the file system holding this folder keeps execute marks, learnt
  // by trying: a scratch file `scratch` is made here, given a mark and
  // stripped of it, looked at after each step, and removed. exFAT, FAT and
  // NTFS keep none: through FUSE every file shows as runnable and a change
  // of mode answers success and changes nothing; the kernel's own drivers
  // refuse a change they cannot keep (EPERM). A mode change that fails says
  // the same. Fails only when the scratch file cannot be made or looked at.
  std::expected<bool, std::error_code> keeps_execute_marks(std::string_view scratch) const;

  // The folder's entries, "." and ".." left out, each with its kind (a link
  // reported as Link).
  std::expected<std::vector<FolderEntry>, std::error_code> list() const;

  // Makes the folder's entries durable (as sync_folder).
  std::error_code sync() const;

 private:
  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // The file's permission bits become wanted_of(the bits it has); `step_name`
  // for the step hook.
  std::error_code change_mode(std::string_view name, std::string_view step_name,
                              const std::function<unsigned(unsigned)>& wanted_of) const;
  int fd_ = -1;
  std::filesystem::path path_;
};

// The entry an open file handle refers to.
std::expected<EntryId, std::error_code> entry_id(const File& file);
// The state of the entry an open file handle refers to.
std::expected<EntryState, std::error_code> entry_state(const File& file);
// Whether the file behind an open handle has this one name (no hard link
// elsewhere) and belongs to the user the process runs as: only then do a
// write in place and a change of its mode reach nothing but this file.
std::expected<bool, std::error_code> is_unshared(const File& file);

// For tests that change a tree between a check and its use: called with the
// step's name ("open_folder", "create_folder", "create_new", "open_read",
// "open_write", "rename", "rename_new", "remove_file", "remove_folder", "make_executable", "clear_executable",
// "set_mode", "info", "state_of", "read_small_file"), the folder and the entry name just before a Folder takes that
// step. One hook for the process; an empty function clears it. Never set outside tests.
using FolderStepHook = std::function<void(std::string_view step, const Folder& folder, std::string_view name)>;
void set_folder_step_hook(FolderStepHook hook);

// For tests of a library on a file system that keeps no execute marks, on a
// machine where none can be mounted: below `root` (as the folders' paths
// name it) every file and folder reads as runnable, and a change of mode
// either answers success and changes nothing (IgnoresChanges, as exFAT and
// NTFS through FUSE do) or, where it would drop a mark, fails with EPERM
// (RefusesChanges, as the kernel's vfat and exfat drivers do).
// keeps_execute_marks answers false there. Kept: the layer is off. One layer
// for the process; never set outside tests.
enum class MarksLayer { Kept, IgnoresChanges, RefusesChanges };
void set_marks_layer(std::filesystem::path root, MarksLayer layer);

}  // namespace velmarix::platform
