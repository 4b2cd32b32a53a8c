#pragma once
// File: an open file handle with positioned reads and writes. Linux
// implementation in linux/file.cpp.
//
// Thread safety: read_at, write_at, size and flush_data may be called from
// several threads at once on one File (they take explicit offsets and touch no
// shared cursor); the install workers write the pieces of one file this way.
// read and write_all use the handle's own cursor and belong to one thread at
// a time. Opening, moving and closing need exclusive access.
//
// Files are opened with full sharing: other openers may read, write, rename
// and delete the file meanwhile (on Linux this is always so).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fs.hpp"

namespace velmarix::platform {

class Folder;
struct EntryId;
struct EntryState;

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An existing file, for reading only; neither created nor truncated.
  static std::expected<File, std::error_code> open_read(const std::filesystem::path& path);
  // For writing only; created when missing, truncated to length 0 when present.
  static std::expected<File, std::error_code> create_write(const std::filesystem::path& path);
  // For writing only, created afresh: fails with file_exists when anything
  // (a link included, which is never followed) stands at the path. With
  // `owner_only` nobody but the owner may read or write it, from the moment
  // it exists. (Windows: an access list of the user alone.)
  static std::expected<File, std::error_code> create_new(const std::filesystem::path& path, bool owner_only = false);
  // For reading and writing; created when missing, never truncated.
  static std::expected<File, std::error_code> open_read_write(const std::filesystem::path& path);
  // An existing file for writing only, neither created nor truncated; a link
  // at the last step is not followed (it fails with ELOOP).
  static std::expected<File, std::error_code> open_write_existing(const std::filesystem::path& path);
  // An existing entry for reading, without following a link at the last step
  // (a link fails with ELOOP) and without waiting
  // for a writer when it is a named pipe. Whatever it is opens; callers ask
  // kind() before reading from it.
  static std::expected<File, std::error_code> open_read_no_follow(const std::filesystem::path& path);

  // What the open handle refers to (File, Folder or Other).
  std::expected<EntryKind, std::error_code> kind() const;

  bool is_open() const { return fd_ >= 0; }

  // Reads up to out.size() bytes at the cursor; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<std::byte> out);
  // The whole file, read from the cursor of a handle just opened to the end.
  // A file whose length is over `max_bytes` fails with file_too_large before
  // anything is read, and so does one that grows past it while it is read:
  // no more than `max_bytes` are ever held.
  std::expected<std::string, std::error_code> read_to_end(std::uint64_t max_bytes);
  // Writes all bytes at the cursor (interrupted writes are repeated).
  std::error_code write_all(std::span<const std::byte> bytes);

  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  // Writes all bytes at `offset`.
  std::error_code write_at(std::uint64_t offset, std::span<const std::byte> bytes) const;
  // Writes the pieces one after the other from `offset`, as write_at of
  // their concatenation would, in as few system calls as the system allows.
  std::error_code write_pieces_at(std::uint64_t offset, std::span<const std::span<const std::byte>> pieces) const;

  std::expected<std::uint64_t, std::error_code> size() const;
  std::error_code set_size(std::uint64_t size) const;

  // Shows the file's content from its start to `visit`, in order, straight
  // from read-only mappings of a window of the file at a time, without
  // copying it into a buffer (linux/file_mapping.cpp). A file that becomes
  // shorter while it is shown ends the call with io_error instead of the
  // process: the fault of touching a page past the new end is caught and the
  // call returns from where the fault was. So `visit` may be left midway and
  // must hold nothing that needs releasing (no lock, no allocation of its
  // own) while it reads the bytes. May be called from several threads at once.
  std::error_code read_mapped(const std::function<void(std::span<const std::byte>)>& visit) const;

  // Waits until the file's data has reached the disk (not its metadata, unless
  // needed to read the data back), so that it survives a power loss.
  std::error_code flush_data() const;

  // Closes the handle and reports a failure the close itself finds.
  std::error_code close();

 private:
  friend std::expected<std::optional<std::string>, std::error_code> read_small_file(const std::filesystem::path& path,
                                                                                    std::uint64_t max_bytes);
  friend class Folder;
  friend std::expected<EntryId, std::error_code> entry_id(const File& file);
  friend std::expected<EntryState, std::error_code> entry_state(const File& file);
  friend std::expected<bool, std::error_code> is_unshared(const File& file);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The error of a write that the system accepted without taking a byte; its
// message is "write zero".
std::error_code write_zero_error();

// No cap on what read_small_file takes in: for files of the client's own
// whose size nothing outside bounds.
inline constexpr std::uint64_t kNoSizeCap = ~std::uint64_t{0};

// The whole content of a small file (a record, a marker), read through one
// buffer; nothing when the file or a folder on the way does not exist (a
// file standing in the place of a folder on the way included). A folder
// fails with is_a_directory; anything else that is not a regular file (a
// named pipe, a device) fails with not_supported at once, without waiting
// for a writer. A file longer than `max_bytes` fails with file_too_large, as
// read_to_end.
std::expected<std::optional<std::string>, std::error_code> read_small_file(const std::filesystem::path& path,
                                                                           std::uint64_t max_bytes = kNoSizeCap);

}  // namespace velmarix::platform
