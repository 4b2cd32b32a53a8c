#pragma once
// IncomingFile: a file written as a request's body arrives, under a
// temporary name of its own in a room for bodies on its place's file
// system (ReceivedBodies), and renamed into its place only once the body is whole
// and accepted. A reader never sees a partial file, two uploads of one name
// never write into one temporary file, and a body that is refused or cut off
// leaves nothing: the temporary file goes with the object unless it was
// placed, and one that a stopped process left goes with the room's sweep.
//
// Thread-safety: one object belongs to one thread; any number of them may
// write beside each other.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace velmarix::local_service {

class IncomingFile {
 public:
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;
  ~IncomingFile();

  std::expected<void, std::string> append(std::span<const std::byte> bytes);
  std::uint64_t size() const { return size_; }
  // What was written so far, for a check of the whole before it is placed.
  std::expected<std::vector<std::byte>, std::string> read_back() const;
  // Puts what was written on the disk and closes the file, so that placing
  // it afterwards is only a rename; nothing more can be appended.
  std::expected<void, std::string> flush();
  // Renames the file into its place (flushing it first unless that was
  // done), replacing what stood there. A body that has no place (see
  // ReceivedBodies::receive_passing) is never placed.
  std::expected<void, std::string> place();

 private:
  friend class ReceivedBodies;
  // Creates `temporary` afresh, readable by its owner alone when
  // `owner_only`; `target` is empty for a body that is never placed.
  static std::expected<IncomingFile, std::string> create(std::filesystem::path temporary, std::filesystem::path target,
                                                         bool owner_only);
  IncomingFile(std::filesystem::path target, std::filesystem::path temporary, platform::File file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  platform::File file_;
  std::uint64_t size_ = 0;
  bool flushed_ = false;
  bool placed_ = false;
};

}  // namespace velmarix::local_service
